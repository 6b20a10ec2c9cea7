// property_sheet.h - property sheets and their pages.
//
// The protocol the pages rely on for saving:
//   - A page is initialised (its window made, OnInitDialog run) when it is
//     first shown; OnSetActive runs every time it is shown.
//   - Leaving the active page (another tab, OK, Apply) first asks its
//     OnKillActive; FALSE keeps the user on it and nothing else happens.
//   - OK then calls OnApply of every initialised page, in page order; the
//     first FALSE stops there and keeps the sheet open. When all accept,
//     the sheet ends with IDOK. Pages never shown are never applied.
//   - Cancel asks the active page's OnQueryCancel (FALSE keeps the sheet
//     open), then calls OnReset of every initialised page and ends with
//     IDCANCEL.
// A page's defaults: OnKillActive reads its controls (UpdateData(TRUE));
// OnApply calls OnOK and returns TRUE; OnOK and OnCancel do nothing else
// (a page never ends the sheet itself); OnReset calls OnCancel.
//
// The sheet is a top-level dialog without template: a tab control
// (id AFX_IDC_TAB_CONTROL) over the page area, and the buttons OK (IDOK),
// Cancel (IDCANCEL), Apply (ID_APPLY_NOW, hidden by PSH_NOAPPLYNOW) and
// Help (IDHELP, shown with PSH_HASHELP). All calls on the UI thread.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"

#include <string>
#include <vector>

constexpr int AFX_IDC_TAB_CONTROL = 0x3020;
constexpr int ID_APPLY_NOW = 0x3021;

enum : DWORD {
    PSH_NOAPPLYNOW = 0x0080,
    PSH_HASHELP = 0x0200,
};

// Buttons of PressButton.
enum : int {
    PSBTN_OK = 3,
    PSBTN_APPLYNOW = 4,
    PSBTN_CANCEL = 5,
    PSBTN_HELP = 6,
};

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    // captionId 0: the tab shows the template's caption.
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    void OnOK() override;
    void OnCancel() override;
    virtual void OnReset();
    virtual BOOL OnQueryCancel();

    void SetModified(BOOL modified = TRUE) { modified_ = modified; }
    BOOL IsModified() const { return modified_; }
    CPropertySheet *GetParentSheet() const;
    // Caption - the tab's text.
    std::string Caption() const;
    bool IsInitialised() const { return IsCreated(); }

private:
    friend class CPropertySheet;
    UINT captionId_;
    BOOL modified_ = FALSE;
};

class CPropertySheet : public CDialog {
public:
    struct Header {
        DWORD dwFlags = 0;
    };

    explicit CPropertySheet(UINT captionId, CDialog *parent = nullptr, UINT selectPage = 0);

    // AddPage - append a page (the sheet does not own it); a page added
    // while the sheet is shown gets its tab at once.
    void AddPage(CPropertyPage *page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage *GetPage(int index) const;
    int GetPageIndex(const CPropertyPage *page) const;
    int GetActiveIndex() const { return active_; }
    CPropertyPage *GetActivePage() const { return GetPage(active_); }
    // SetActivePage - leave the active page (OnKillActive) and show the
    // other one; FALSE when the active page refused or the index is bad.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage *page) { return SetActivePage(GetPageIndex(page)); }
    // PressButton - as if the user pressed the button (see above); FALSE
    // when the press was refused (the sheet stays open).
    BOOL PressButton(int button);
    CTabCtrl *GetTabControl() const;
    void SetTitle(const std::string &title) { SetWindowText(title); }

    // UserSelectTab - the user clicked tab `index`.
    void UserSelectTab(int index);

    BOOL OnInitDialog() override;
    BOOL OnNotify(int id, UINT code) override;
    // OnHelp - the Help button; nothing by default.
    virtual void OnHelp() {}

    Header m_psh;

    // Layout of the sheet (pixels).
    static constexpr LONG kMargin = 7;
    static constexpr LONG kTabHeight = 24;
    static constexpr LONG kButtonWidth = 75;
    static constexpr LONG kButtonHeight = 23;

protected:
    void OnDestroy() override;

private:
    BOOL ApplyAll();
    RECT PageArea() const;
    void ShowPage(int index);

    UINT captionId_;
    UINT startPage_;
    std::vector<CPropertyPage *> pages_;
    int active_ = -1;
    CTabCtrl *tab_ = nullptr;
};
