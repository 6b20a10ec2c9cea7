// property_sheet.cpp - property sheets and pages.
#include "platform/ui/property_sheet.h"

#include <algorithm>

// ---- CPropertyPage

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), captionId_(captionId)
{
    SetChild(true);
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }

// Leaving a page first moves the control values back into members. If that exchange fails,
// SetActivePage and ApplyAll refuse, and the page stays active.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply()
{
    // By default a page applies by running OnOK, and it always accepts.
    OnOK();
    return TRUE;
}

void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

// A cancelled sheet calls OnReset on each initialised page, and by default OnReset forwards to
// OnCancel.
void CPropertyPage::OnReset() { OnCancel(); }

BOOL CPropertyPage::OnQueryCancel() { return TRUE; }

CPropertySheet *CPropertyPage::GetParentSheet() const { return dynamic_cast<CPropertySheet *>(GetParent()); }

std::string CPropertyPage::Caption() const
{
    // The caption is chosen in order: the string resource when it is non-empty, then the live
    // window text, then the template's caption, and finally an empty string.
    if (captionId_) {
        std::string text = UiLoadString(captionId_);
        if (!text.empty())
            return text;
    }
    if (IsCreated())
        return GetWindowText();
    DialogTemplate t;
    std::string error;
    return UiLoadDialogTemplate(TemplateId(), t, error) ? t.caption : std::string();
}

// ---- CPropertySheet

CPropertySheet::CPropertySheet(UINT captionId, CDialog *parent, UINT selectPage)
    : CDialog(0, parent), captionId_(captionId), startPage_(selectPage)
{
}

void CPropertySheet::AddPage(CPropertyPage *page)
{
    page->SetParent(this);
    pages_.push_back(page);
    // This adds a tab only once OnInitDialog has made the tab control. Pages added before that get
    // their tabs from OnInitDialog's loop.
    if (tab_)
        tab_->InsertItem(GetPageCount() - 1, page->Caption());
}

CPropertyPage *CPropertySheet::GetPage(int index) const
{
    // An out-of-range index gives null, which is how SetActivePage rejects bad indices.
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage *page) const
{
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

CTabCtrl *CPropertySheet::GetTabControl() const { return tab_; }

RECT CPropertySheet::PageArea() const
{
    RECT r = GetWindowRect();
    LONG width = r.Width(), height = r.Height();
    // The page area lies below the tab strip and above the button row, inset by the margin plus 2
    // on the sides and bottom.
    return RECT{kMargin + 2, kMargin + kTabHeight, width - kMargin - 2,
                height - kMargin - kButtonHeight - kMargin - 2};
}

/*
 * OnInitDialog - size the sheet for its largest page, add the tab control
 * and the buttons, then show the first page.
 */
BOOL CPropertySheet::OnInitDialog()
{
    // The sheet is at least 200 by 100. Pages whose templates fail to load don't affect the size.
    LONG pageWidth = 200, pageHeight = 100;
    for (CPropertyPage *page : pages_) {
        DialogTemplate t;
        std::string error;
        if (UiLoadDialogTemplate(page->TemplateId(), t, error)) {
            pageWidth = std::max(pageWidth, t.width);
            pageHeight = std::max(pageHeight, t.height);
        }
    }
    LONG width = pageWidth + 2 * kMargin + 4;
    LONG height = kMargin + kTabHeight + pageHeight + 2 + kMargin + kButtonHeight + kMargin;
    SetSize(width, height);
    if (captionId_)
        SetWindowText(UiLoadString(captionId_));

    tab_ = static_cast<CTabCtrl *>(AddControl(std::make_unique<CTabCtrl>(), AFX_IDC_TAB_CONTROL,
                                              RECT{kMargin, kMargin, width - kMargin, height - 2 * kMargin - kButtonHeight},
                                              "", UIS_TABSTOP));
    for (CPropertyPage *page : pages_)
        tab_->InsertItem(tab_->GetItemCount(), page->Caption());

    struct ButtonSpec {
        int id;
        const char *text;
        bool shown;
    };
    const ButtonSpec buttons[] = {{IDOK, "OK", true},
                                  {IDCANCEL, "Cancel", true},
                                  {ID_APPLY_NOW, "&Apply", !(m_psh.dwFlags & PSH_NOAPPLYNOW)},
                                  {IDHELP, "Help", (m_psh.dwFlags & PSH_HASHELP) != 0}};
    // Right-aligned, in this order, leaving out the hidden ones.
    LONG right = width - kMargin;
    std::vector<const ButtonSpec *> shown;
    for (const ButtonSpec &b : buttons)
        if (b.shown)
            shown.push_back(&b);
    // The row ends exactly at right. For example, with three shown buttons of width W, left =
    // right − 3(W+6) + 6, and the last button ends at left + 2(W+6) + W = right.
    LONG left = right - static_cast<LONG>(shown.size()) * (kButtonWidth + 6) + 6;
    LONG top = height - kMargin - kButtonHeight;
    // Hidden buttons are still created, with UIS_HIDDEN, at the current position. They don't
    // advance left, so the shown buttons stay packed.
    for (const ButtonSpec &b : buttons) {
        RECT r{left, top, left + kButtonWidth, top + kButtonHeight};
        DWORD style = UIS_TABSTOP;
        if (b.id == IDOK)
            style |= UIS_DEFAULT;
        if (!b.shown)
            style |= UIS_HIDDEN;
        AddControl(std::make_unique<CButton>(ControlKind::PushButton), b.id, r, b.text, style);
        if (b.shown)
            left += kButtonWidth + 6;
    }
    if (!pages_.empty())
        ShowPage(std::min<int>(static_cast<int>(startPage_), GetPageCount() - 1));
    return FALSE;
}

// ShowPage - make the page (first time) and show it in place of the active one.
void CPropertySheet::ShowPage(int index)
{
    CPropertyPage *page = GetPage(index);
    if (!page->IsCreated()) {
        // If creation fails, the old page stays shown and active_ is unchanged.
        if (!page->CreateWindowAndControls(this))
            return;
        RECT area = PageArea();
        // The page keeps its own size and is only moved to the top-left corner of the page area.
        page->MoveWindow(RECT{area.left, area.top, area.left + page->GetWindowRect().Width(),
                              area.top + page->GetWindowRect().Height()});
    }
    if (CPropertyPage *old = GetActivePage(); old && old != page)
        old->ShowWindow(SW_HIDE);
    active_ = index;
    tab_->SetCurSel(index);
    // The result of OnSetActive is not checked, so the page is shown either way.
    page->OnSetActive();
    page->ShowWindow(SW_SHOW);
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (!GetPage(index) || !IsCreated())
        return FALSE;
    // Reselecting the active page succeeds without calling OnKillActive.
    if (index == active_)
        return TRUE;
    if (CPropertyPage *old = GetActivePage(); old && !old->OnKillActive())
        return FALSE;
    ShowPage(index);
    return TRUE;
}

void CPropertySheet::UserSelectTab(int index)
{
    // While the sheet is disabled, for example as the owner of a UiMessageBox, a tab click is
    // ignored.
    if (IsWindowEnabled() && !SetActivePage(index) && tab_)
        tab_->SetCurSel(active_);  // refused: the tab stays where it was
}

// ApplyAll - leave the active page, then apply every initialised page.
BOOL CPropertySheet::ApplyAll()
{
    if (CPropertyPage *active = GetActivePage(); active && !active->OnKillActive())
        return FALSE;
    for (CPropertyPage *page : pages_) {
        // Pages that were never initialised are skipped. The first OnApply that fails stops the
        // loop: earlier pages are already applied and unmodified, and later pages are untouched.
        if (!page->IsInitialised())
            continue;
        if (!page->OnApply())
            return FALSE;
        page->SetModified(FALSE);
    }
    return TRUE;
}

BOOL CPropertySheet::PressButton(int button)
{
    // Once the sheet has ended, or before it is created, presses are refused.
    if (!IsCreated() || IsEnded())
        return FALSE;
    switch (button) {
    case PSBTN_OK:
        if (!ApplyAll())
            return FALSE;
        EndDialog(IDOK);
        return TRUE;
    case PSBTN_APPLYNOW:
        return ApplyAll();
    case PSBTN_CANCEL:
        // Only the active page can veto a cancel. After that, every initialised page is reset, not
        // only the visited ones.
        if (CPropertyPage *active = GetActivePage(); active && !active->OnQueryCancel())
            return FALSE;
        for (CPropertyPage *page : pages_)
            if (page->IsInitialised())
                page->OnReset();
        EndDialog(IDCANCEL);
        return TRUE;
    case PSBTN_HELP:
        OnHelp();
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CPropertySheet::OnNotify(int id, UINT code)
{
    // A click on any of the four sheet buttons is reported as handled, whatever PressButton
    // returns.
    if (code == BN_CLICKED) {
        switch (id) {
        case IDOK: PressButton(PSBTN_OK); return TRUE;
        case IDCANCEL: PressButton(PSBTN_CANCEL); return TRUE;
        case ID_APPLY_NOW: PressButton(PSBTN_APPLYNOW); return TRUE;
        case IDHELP: PressButton(PSBTN_HELP); return TRUE;
        default: break;
        }
    }
    return CDialog::OnNotify(id, code);
}

void CPropertySheet::OnDestroy()
{
    // Page windows go with the sheet, but the pages stay in pages_ and are not deleted here.
    // Clearing tab_ stops AddPage from touching a destroyed tab control.
    for (CPropertyPage *page : pages_)
        page->DestroyWindow();
    active_ = -1;
    tab_ = nullptr;
}
