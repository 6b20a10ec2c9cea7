// dialog.cpp - dialogs: window, controls from the template, handlers,
// modal and modeless runs.
#include "platform/ui/dialog.h"

#include "platform/unicode/utf8.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/message_box.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_loop.h"
#include "platform/window/window_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

const char16_t kDialogClass[] = u"#32770";

// Static, image and group box share one class, as do the three button kinds; the kind is passed on
// so each object keeps it.
std::unique_ptr<CControl> NewControl(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Static:
    case ControlKind::Image:
    case ControlKind::GroupBox: return std::make_unique<CStatic>(kind);
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: return std::make_unique<CButton>(kind);
    case ControlKind::Edit: return std::make_unique<CEdit>();
    case ControlKind::ComboBox: return std::make_unique<CComboBox>();
    case ControlKind::ListBox: return std::make_unique<CListBox>();
    case ControlKind::CheckListBox: return std::make_unique<CCheckListBox>();
    case ControlKind::Tree: return std::make_unique<CTreeCtrl>();
    case ControlKind::Spin: return std::make_unique<CSpinButtonCtrl>();
    case ControlKind::Progress: return std::make_unique<CProgressCtrl>();
    case ControlKind::RichEdit: return std::make_unique<CRichEditCtrl>();
    case ControlKind::Tab: return std::make_unique<CTabCtrl>();
    }
    return nullptr;
}

}  // namespace

CDialog::CDialog(UINT templateId, CDialog *parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog()
{
    // Does nothing when the window is already gone.
    DestroyWindow();
    // Members bound by DDX_Control may be destroyed after this object.
    for (CControl *c : order_)
        c->Unbind();
}

LRESULT CDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<CDialog *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The dialog is used only while it still owns this window; DestroyWindow clears hwnd_ first,
    // so later messages give 0.
    return self && self->hwnd_ == hwnd ? self->WindowProc(msg, wParam, lParam) : 0;
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_COMMAND) {
        // The low word holds the id and the high word the code. For example, wParam 0x00000001 is
        // IDOK with code 0.
        OnNotify(static_cast<int>(wParam & 0xFFFF), static_cast<UINT>((wParam >> 16) & 0xFFFF));
        return 0;
    }
    if (msg == WM_CLOSE)
        UserClose();
    return 0;
}

std::unique_ptr<CControl> CDialog::MakeControl(const ControlTemplate &t)
{
    std::unique_ptr<CControl> control = NewControl(t.kind);
    // A picture whose text is all digits takes that number as its image id: "12" gives image 12,
    // while "a12" gives none.
    control->Bind(this, t.id, t.style, t.rect, t.text);
    // A picture's text names its image.
    if (t.kind == ControlKind::Image && !t.text.empty() && t.text.find_first_not_of("0123456789") == std::string::npos)
        static_cast<CStatic *>(control.get())->SetImageId(static_cast<UINT>(std::stoul(t.text)));
    return control;
}

BOOL CDialog::CreateWindowAndControls(CDialog *parent)
{
    // A dialog that already has a window returns TRUE without running OnInitDialog again.
    if (hwnd_)
        return TRUE;
    if (parent)
        parent_ = parent;
    /*
     * The template first: a dialog without one cannot be made. Sheets have
     * no template (id 0) and add their controls themselves.
     */
    if (templateId_ != 0) {
        DialogTemplate t;
        std::string error;
        // Without its template the dialog gets no window, and DoModal returns -1.
        if (!UiLoadDialogTemplate(templateId_, t, error)) {
            std::fprintf(stderr, "dialog %u: %s\n", templateId_, error.c_str());
            return FALSE;
        }
        title_ = t.caption;
        rect_ = RECT{0, 0, t.width, t.height};
        for (const ControlTemplate &ct : t.controls) {
            // owned_ holds the objects and order_ the tab order. DDX_Control later replaces
            // entries of order_ with member controls.
            owned_.push_back(MakeControl(ct));
            order_.push_back(owned_.back().get());
        }
    }
    // Only a child dialog sits in its parent's window; a top-level one has no parent window and is
    // published instead.
    HWND parentWindow = child_ && parent_ ? parent_->hwnd_ : nullptr;
    hwnd_ = CreateWindowW(kDialogClass, velt::charset::Utf8ToUtf16(title_).c_str(), 0, parentWindow, DialogProc, this);
    if (!hwnd_)
        return FALSE;
    if (!child_)
        PublishTopLevelWindow(hwnd_);
    // Reset so that a dialog ended earlier can run again. OnInitDialog may call EndDialog, and
    // then Create and DoModal do not show the dialog.
    ended_ = false;
    result_ = 0;
    /*
     * Spin controls take the control before them as their buddy, as the
     * templates place them.
     */
    for (size_t i = 1; i < order_.size(); ++i)
        if (auto *spin = dynamic_cast<CSpinButtonCtrl *>(order_[i]))
            spin->SetBuddy(order_[i - 1]);
    // When OnInitDialog returns TRUE and sets no focus itself, the first enabled and visible tab
    // stop gets the focus.
    BOOL focusDefault = OnInitDialog();
    if (focusDefault && !focus_)
        for (CControl *c : order_)
            if ((c->GetStyle() & UIS_TABSTOP) && c->IsWindowEnabled() && c->IsWindowVisible()) {
                SetFocusTo(c);
                break;
            }
    return TRUE;
}

BOOL CDialog::Create(CDialog *parent)
{
    if (!CreateWindowAndControls(parent))
        return FALSE;
    if (!ended_)
        ShowWindow(SW_SHOW);
    return TRUE;
}

INT_PTR CDialog::DoModal()
{
    if (!CreateWindowAndControls(nullptr))
        return -1;
    modal_ = true;
    // The earlier state is kept so that a parent that was already disabled, for example by another
    // modal run, stays disabled afterwards.
    BOOL parentWasEnabled = parent_ ? parent_->IsWindowEnabled() : FALSE;
    if (parent_)
        parent_->EnableWindow(FALSE);
    if (!ended_) {
        ShowWindow(SW_SHOW);
        // The loop runs until EndDialog sets ended_.
        UiRunUntil([this] { return ended_; });
    }
    if (parent_ && parentWasEnabled)
        parent_->EnableWindow(TRUE);
    // The window ends before returning, but result_ survives for Result().
    DestroyWindow();
    modal_ = false;
    return result_;
}

void CDialog::EndDialog(int result)
{
    result_ = result;
    ended_ = true;
    // A modal run ends its loop through ended_; a modeless dialog is only hidden and keeps its
    // window.
    if (!modal_)
        ShowWindow(SW_HIDE);
}

BOOL CDialog::DestroyWindow()
{
    if (!hwnd_)
        return FALSE;
    OnDestroy();
    UiKillTimers(this);
    // Run-time controls go first (editors over lists), then the views.
    std::vector<CControl *> runtime = runtime_;
    for (CControl *c : runtime)
        c->DestroyWindow();
    UiBackend().DialogDestroyed(*this);
    // The backend has dropped its views, so no stale peer pointers remain.
    peer = nullptr;
    for (CControl *c : order_)
        c->peer = nullptr;
    focus_ = nullptr;
    HWND hwnd = hwnd_;
    // Cleared before the platform call, so DialogProc ignores any messages sent while the window
    // is destroyed.
    hwnd_ = nullptr;
    if (!child_)
        WithdrawTopLevelWindow(hwnd);
    ::DestroyWindow(hwnd);
    // Bound members stay bound to nothing; template controls are remade
    // next time.
    for (CControl *c : order_)
        c->Unbind();
    order_.clear();
    // Template controls are freed here; member controls bound by DDX_Control survive, unbound.
    owned_.clear();
    visible_ = FALSE;
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    // The default loads members into controls, which is also when DDX_Control members are bound.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange *) {}

void CDialog::OnOK()
{
    // When validation fails the dialog stays open, with the focus on the refused control.
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnTimer(UINT_PTR) {}

BOOL CDialog::OnNotify(int id, UINT code)
{
    auto it = handlers_.find({id, code});
    if (it != handlers_.end()) {
        std::function<void()> handler = it->second;  // a handler may replace itself
        handler();
        return TRUE;
    }
    // The defaults apply only when there is no handler, so a handler for (IDOK, BN_CLICKED)
    // replaces OnOK.
    if (code == BN_CLICKED && id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.Failed() ? FALSE : TRUE;
}

void CDialog::On(int id, UINT code, std::function<void()> handler) { handlers_[{id, code}] = std::move(handler); }

CControl *CDialog::GetDlgItem(int id) const
{
    // A linear search in tab order; the first control with the id wins.
    for (CControl *c : order_)
        if (c->GetDlgCtrlID() == id)
            return c;
    return nullptr;
}

void CDialog::SetDlgItemText(int id, const std::string &text)
{
    if (CControl *c = GetDlgItem(id))
        c->SetWindowText(text);
}

std::string CDialog::GetDlgItemText(int id) const
{
    CControl *c = GetDlgItem(id);
    return c ? c->GetWindowText() : std::string();
}

UINT CDialog::GetDlgItemInt(int id, BOOL *ok, BOOL isSigned) const
{
    std::string text = GetDlgItemText(id);
    const char *start = text.c_str();
    while (*start == ' ')
        ++start;
    char *end = nullptr;
    long long v = std::strtoll(start, &end, 10);
    while (end && *end == ' ')
        ++end;
    // "  42 " is accepted. An empty text, "4x", "-1" for unsigned and "3000000000" for signed are
    // all refused. A missing control yields empty text and is refused too.
    bool good = GetDlgItem(id) && end != start && *end == 0 && (isSigned ? v >= INT32_MIN && v <= INT32_MAX
                                                                      : v >= 0 && v <= UINT32_MAX);
    if (ok)
        *ok = good ? TRUE : FALSE;
    // A negative signed value is returned as its UINT bit pattern: -5 becomes 4294967291.
    return good ? static_cast<UINT>(v) : 0;
}

void CDialog::SetDlgItemInt(int id, UINT value, BOOL isSigned)
{
    // A signed value is turned back into an int before formatting, undoing GetDlgItemInt's bit
    // pattern.
    SetDlgItemText(id, isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value));
}

void CDialog::CheckDlgButton(int id, int state)
{
    if (auto *b = GetDlgItemAs<CButton>(id))
        b->SetCheck(state);
}

UINT CDialog::IsDlgButtonChecked(int id) const
{
    auto *b = GetDlgItemAs<CButton>(id);
    return b ? static_cast<UINT>(b->GetCheck()) : 0;
}

void CDialog::CheckRadioButton(int first, int last, int id)
{
    for (CControl *c : order_) {
        int cid = c->GetDlgCtrlID();
        // Every button in the inclusive id range is set, whatever its kind.
        if (cid >= first && cid <= last)
            if (auto *b = dynamic_cast<CButton *>(c))
                b->SetCheck(cid == id ? BST_CHECKED : BST_UNCHECKED);
    }
}

void CDialog::GotoDlgCtrl(CControl *control)
{
    SetFocusTo(control);
    // SetSel(0, -1) selects the edit's whole text.
    if (auto *edit = dynamic_cast<CEdit *>(control))
        edit->SetSel(0, -1);
}

void CDialog::SetFocusTo(CControl *control)
{
    // Moving the focus to where it already is runs no callbacks.
    if (control == focus_)
        return;
    CControl *old = focus_;
    // focus_ is set before the callbacks, so handlers already see the new focus.
    focus_ = control;
    if (old)
        old->OnKillFocus(control);
    // A kill-focus handler may have moved the focus on; respect that.
    if (focus_ == control && control)
        control->OnSetFocus(old);
    // The views show where the focus went (keyboard focus, focus marks).
    if (old && old->IsCreated())
        UiBackend().ControlChanged(*old);
    // The new control is redrawn only when a handler has not moved the focus on.
    if (focus_ == control && control && control->IsCreated())
        UiBackend().ControlChanged(*control);
}

void CDialog::SetWindowText(const std::string &title)
{
    title_ = title;
    if (hwnd_) {
        ::SetWindowTextW(hwnd_, velt::charset::Utf8ToUtf16(title).c_str());
        // A top-level window is republished so that its new title is seen.
        if (!child_)
            PublishTopLevelWindow(hwnd_);
        UiBackend().DialogChanged(*this);
    }
}

BOOL CDialog::EnableWindow(BOOL enable)
{
    BOOL wasDisabled = !enabled_;
    enabled_ = enable ? TRUE : FALSE;
    if (hwnd_) {
        ::EnableWindow(hwnd_, enabled_);
        UiBackend().DialogChanged(*this);
    }
    return wasDisabled;
}

void CDialog::ShowWindow(int command)
{
    bool show = command != SW_HIDE;
    // Without a window, or when already in the wanted state, the backend is not called.
    if (!hwnd_ || show == static_cast<bool>(visible_))
        return;
    visible_ = show ? TRUE : FALSE;
    if (show)
        UiBackend().DialogShown(*this);
    else
        UiBackend().DialogHidden(*this);
}

void CDialog::MoveWindow(const RECT &rect)
{
    rect_ = rect;
    if (hwnd_)
        UiBackend().DialogChanged(*this);
}

// The top-left corner stays; only the size changes.
void CDialog::SetSize(LONG width, LONG height) { rect_ = RECT{rect_.left, rect_.top, rect_.left + width, rect_.top + height}; }

void CDialog::CenterWindow()
{
    // Over the parent when there is one; the backend places top-level
    // windows without a parent itself.
    if (!parent_)
        return;
    RECT p = parent_->GetWindowRect();
    LONG w = rect_.Width(), h = rect_.Height();
    // Parent {100,100,500,400} (400 by 300) and a 200 by 100 dialog give left 200 and top 200, so
    // {200,200,400,300}.
    LONG left = p.left + (p.Width() - w) / 2, top = p.top + (p.Height() - h) / 2;
    MoveWindow(RECT{left, top, left + w, top + h});
}

void CDialog::BringToFront()
{
    if (hwnd_)
        UiBackend().BringToFront(*this);
}

int CDialog::MessageBox(const std::string &text, const std::string &caption, UINT type)
{
    return UiMessageBox(this, text, caption, type);
}

// Returns 0 without a window.
UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT ms) { return hwnd_ ? UiSetTimer(this, id, ms) : 0; }

BOOL CDialog::KillTimer(UINT_PTR id) { return UiKillTimer(this, id); }

void CDialog::UserCommand(int id)
{
    CControl *c = GetDlgItem(id);
    // A command is ignored when the control does not accept input or the dialog is disabled, for
    // example while a modal child runs. The click has no position.
    if (c && c->AcceptsInput() && enabled_)
        c->UserClick(UiPoint{});
}

void CDialog::UserClose()
{
    // A disabled dialog ignores its close box; otherwise it acts like a click of IDCANCEL.
    if (enabled_)
        OnNotify(IDCANCEL, BN_CLICKED);
}

CControl *CDialog::AddControl(std::unique_ptr<CControl> control, int id, const RECT &rect, const std::string &text,
                              DWORD style)
{
    control->Bind(this, id, style, rect, text);
    owned_.push_back(std::move(control));
    order_.push_back(owned_.back().get());
    return order_.back();
}

void CDialog::ForgetControl(CControl *control)
{
    if (focus_ == control)
        focus_ = nullptr;
    std::erase(runtime_, control);
    std::erase(order_, control);
}

void CDialog::RuntimeControlMade(CControl *control)
{
    runtime_.push_back(control);
    // The backend hears of the control only while the dialog is visible.
    if (visible_)
        UiBackend().ControlCreated(*control);
}

bool BindDialogControl(CDialog *dialog, int id, CControl &member)
{
    auto &order = dialog->order_;
    auto it = std::find_if(order.begin(), order.end(), [id](CControl *c) { return c->GetDlgCtrlID() == id; });
    // Binding the same member to the same id again returns true. It fails for a missing id, a kind
    // mismatch, or a member bound elsewhere.
    if (it == order.end() || member.IsCreated() || (*it)->Kind() != member.Kind())
        return it != order.end() && *it == &member;
    CControl *old = *it;
    // Bind takes enabled and visible from the style bits; the lines below then copy the template
    // control's actual state.
    member.Bind(dialog, id, old->GetStyle(), old->GetWindowRect(), old->GetWindowText());
    // A picture member shows the template's image unless it has its own.
    if (auto *picture = dynamic_cast<CStatic *>(&member); picture && !picture->ImageId())
        if (auto *fromTemplate = dynamic_cast<CStatic *>(old))
            picture->SetImageId(fromTemplate->ImageId());
    member.EnableWindow(old->IsWindowEnabled());
    member.ShowWindow(old->IsWindowVisible() ? SW_SHOW : SW_HIDE);
    *it = &member;
    // The focus moves with the control, so the dialog never points at the freed template control.
    if (dialog->focus_ == old)
        dialog->focus_ = &member;
    // A template control with a peer is already shown by the backend; its view is replaced by one
    // for the member.
    bool shown = old->peer != nullptr;
    if (shown)
        UiBackend().ControlDestroyed(*old);
    // The template control is freed only after the backend has let go of it.
    std::erase_if(dialog->owned_, [old](const std::unique_ptr<CControl> &c) { return c.get() == old; });
    if (shown)
        UiBackend().ControlCreated(member);
    return true;
}
