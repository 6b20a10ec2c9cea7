// progress_dlg.cpp - the progress dialog of a service restart.
#include "config_ui/progress_dlg.h"

#include "platform/ui/data_exchange.h"
#include "platform/ui/ui_loop.h"

#include <cstdio>

// A modeless progress dialog. Create disables the owner and records that in disabledOwner_;
// Destroy, also run by the destructor, enables the owner again only when that flag is set. Range
// and step are kept in members, so values set before the window exists take effect in
// OnInitDialog. SetPos pumps pending UI messages, moves the bar and rewrites the percentage label
// only when its text changes.
CProgressDlg::CProgressDlg(UINT captionId) : CDialog(IDD), captionId_(captionId) {}

CProgressDlg::~CProgressDlg()
{
    Destroy();
}

void CProgressDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kProgress, m_progress);
}

/*
 * Create - the owner loses its input while the dialog shows, so the user
 * cannot start another change under a running restart.
 */
BOOL CProgressDlg::Create(CDialog *owner)
{
    owner_ = owner;
    // Only an enabled owner is disabled, so an owner that was already disabled is not enabled
    // again later.
    if (owner_ && owner_->IsWindowEnabled()) {
        owner_->EnableWindow(FALSE);
        disabledOwner_ = true;
    }
    if (CDialog::Create(owner))
        return TRUE;
    // When the window fails, the owner is restored at once and the flag cleared, so a later
    // Destroy leaves the owner alone.
    if (disabledOwner_)
        owner_->EnableWindow(TRUE);
    disabledOwner_ = false;
    return FALSE;
}

void CProgressDlg::Destroy()
{
    if (IsCreated())
        DestroyWindow();
    if (disabledOwner_ && owner_)
        owner_->EnableWindow(TRUE);
    disabledOwner_ = false;
}

BOOL CProgressDlg::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    if (captionId_ != 0)
        SetWindowText(UiLoadString(captionId_));
    // Values given to SetRange or SetStep before creation are applied here.
    m_progress.SetRange32(lower_, upper_);
    m_progress.SetStep(step_);
    return result;
}

void CProgressDlg::SetStatus(const std::string &text)
{
    SetDlgItemText(kStatus, text);
}

void CProgressDlg::HidePercent()
{
    showPercent_ = false;
    if (CControl *percent = GetDlgItem(kPercent))
        percent->ShowWindow(SW_HIDE);
}

int CProgressDlg::Percent(int pos) const
{
    // Equal bounds would divide by zero, so they show 0.
    if (upper_ == lower_)
        return 0;
    // Computed in long long so the product by 100 cannot overflow int. Example: range 0..200 and
    // pos 50 gives 5000/200 = 25.
    int percent = static_cast<int>((static_cast<long long>(pos) - lower_) * 100 / (static_cast<long long>(upper_) - lower_));
    return percent == 100 ? 100 : percent % 100;
}

void CProgressDlg::SetPos(int pos)
{
    // Serve what is queued first, so the windows answer between the steps.
    UiPumpPending();
    if (m_progress.IsCreated())
        m_progress.SetPos(pos);
    if (showPercent_)
        UpdatePercent(pos);
}

void CProgressDlg::UpdatePercent(int pos)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d%c", Percent(pos), '%');
    // The label is rewritten only when its text differs, so an unchanged percentage causes no
    // redraw.
    if (GetDlgItemText(kPercent) != text)
        SetDlgItemText(kPercent, text);
}

void CProgressDlg::SetRange(int lower, int upper)
{
    lower_ = lower;
    upper_ = upper;
    if (m_progress.IsCreated())
        m_progress.SetRange32(lower, upper);
}

void CProgressDlg::SetStep(int step)
{
    step_ = step;
    if (m_progress.IsCreated())
        m_progress.SetStep(step);
}

int CProgressDlg::StepIt()
{
    // Returns 0 while the bar has no window.
    return m_progress.IsCreated() ? m_progress.StepIt() : 0;
}
