// dialog.h - dialogs of the control model: controls from a template,
// handlers by (control id, notification), data exchange, modal and
// modeless runs, timers and message boxes.
//
// Life of a dialog: Create (modeless) or DoModal makes its window - a
// window of the platform's window layer, so registered messages such as
// the setup message reach it - builds its controls from the template
// (dialog_template.h), calls OnInitDialog (which runs UpdateData(FALSE),
// binding DDX_Control members) and shows it. DoModal disables the parent,
// turns the loop until EndDialog, then destroys the window and returns the
// result. A page (property_sheet.h) is a child dialog of its sheet.
//
// Notifications: a control reports (id, code) to OnNotify, which calls the
// handler registered with On(id, code); without one, a click of IDOK runs
// OnOK and of IDCANCEL OnCancel. OnOK reads the controls (UpdateData(TRUE))
// and ends with IDOK when that succeeds; OnCancel ends with IDCANCEL.
//
// All calls on the UI thread. A dialog must outlive its window (the
// destructor destroys it).
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/dialog_template.h"
#include "platform/window/window.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDataExchange;

class CDialog {
public:
    explicit CDialog(UINT templateId, CDialog *parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog &) = delete;
    CDialog &operator=(const CDialog &) = delete;

    // DoModal - run the dialog modally; its result (EndDialog), or -1 when
    // the window could not be made (missing template).
    virtual INT_PTR DoModal();
    // Create - make and show the dialog modeless; FALSE when the template
    // is missing. parent null keeps the constructor's parent.
    BOOL Create(CDialog *parent = nullptr);
    // EndDialog - end the dialog with `result`: a modal run returns it; a
    // modeless dialog is hidden (destroy it with DestroyWindow).
    virtual void EndDialog(int result);
    // DestroyWindow - end the window and its controls (timers end too).
    BOOL DestroyWindow();

    bool IsCreated() const { return hwnd_ != nullptr; }
    HWND GetSafeHwnd() const { return hwnd_; }
    bool IsEnded() const { return ended_; }
    int Result() const { return result_; }
    UINT TemplateId() const { return templateId_; }
    CDialog *GetParent() const { return parent_; }
    void SetParent(CDialog *parent) { parent_ = parent; }

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange *dx);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(UINT_PTR id);
    // OnNotify - a control's notification; TRUE when handled.
    virtual BOOL OnNotify(int id, UINT code);
    // WindowProc - a message for the dialog's window (registered messages,
    // WM_COMMAND with the control id in the low word of wParam and the code
    // in the high word, WM_CLOSE); the default handles those two and gives
    // 0 for others.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    // UpdateData - TRUE: controls to members (validating); FALSE: members
    // to controls. FALSE when a value was refused.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // On - the handler of notification `code` of control `id` (replaces).
    void On(int id, UINT code, std::function<void()> handler);

    // Controls, in tab order; by id (null when the dialog has none).
    const std::vector<CControl *> &Controls() const { return order_; }
    CControl *GetDlgItem(int id) const;
    template <class T>
    T *GetDlgItemAs(int id) const { return dynamic_cast<T *>(GetDlgItem(id)); }

    void SetDlgItemText(int id, const std::string &text);
    std::string GetDlgItemText(int id) const;
    // GetDlgItemInt - the control's text as a number; *ok FALSE (and 0)
    // when it is not one.
    UINT GetDlgItemInt(int id, BOOL *ok = nullptr, BOOL isSigned = TRUE) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    void CheckDlgButton(int id, int state);
    UINT IsDlgButtonChecked(int id) const;
    // CheckRadioButton - checks `id` and clears the other radio buttons
    // from first to last.
    void CheckRadioButton(int first, int last, int id);

    // Focus: the control that has it (null for none).
    CControl *GetFocus() const { return focus_; }
    void GotoDlgCtrl(CControl *control);
    void SetFocusTo(CControl *control);

    void SetWindowText(const std::string &title);
    std::string GetWindowText() const { return title_; }
    // EnableWindow - returns whether the dialog was disabled before.
    BOOL EnableWindow(BOOL enable);
    BOOL IsWindowEnabled() const { return enabled_; }
    void ShowWindow(int command);
    BOOL IsWindowVisible() const { return visible_; }
    // Size and position (pixels; a child's position is in its parent).
    RECT GetWindowRect() const { return rect_; }
    void MoveWindow(const RECT &rect);
    void CenterWindow();
    // BringToFront - topmost, then not topmost, then foreground and active.
    void BringToFront();

    int MessageBox(const std::string &text, const std::string &caption = "", UINT type = MB_OK);
    UINT_PTR SetTimer(UINT_PTR id, UINT ms);
    BOOL KillTimer(UINT_PTR id);

    // A child dialog lives inside its parent's window (pages).
    bool IsChild() const { return child_; }

    // UserCommand - the user pressed button `id` (backends and tests).
    void UserCommand(int id);
    // UserClose - the window's close box.
    void UserClose();

    // The backend's view of the dialog (owned by the backend).
    void *peer = nullptr;

protected:
    void SetChild(bool child) { child_ = child; }
    // CreateWindowAndControls - the window, the template's controls and
    // OnInitDialog, not shown; FALSE when the template is missing.
    BOOL CreateWindowAndControls(CDialog *parent);
    // AddControl - a control of the dialog without a template (sheets add
    // their buttons and tab this way); the dialog owns it.
    CControl *AddControl(std::unique_ptr<CControl> control, int id, const RECT &rect, const std::string &text,
                         DWORD style);
    // SetTemplateSize - size of a dialog without a template.
    void SetSize(LONG width, LONG height);
    // OnDestroy - the window is about to end.
    virtual void OnDestroy() {}
    bool modal_ = false;

private:
    friend class CControl;
    friend bool BindDialogControl(CDialog *dialog, int id, CControl &member);
    static LRESULT DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void ForgetControl(CControl *control);
    void RuntimeControlMade(CControl *control);
    std::unique_ptr<CControl> MakeControl(const ControlTemplate &t);

    UINT templateId_;
    CDialog *parent_;
    HWND hwnd_ = nullptr;
    std::string title_;
    RECT rect_;
    BOOL enabled_ = TRUE;
    BOOL visible_ = FALSE;
    bool child_ = false;
    bool ended_ = false;
    int result_ = 0;
    std::vector<std::unique_ptr<CControl>> owned_;
    std::vector<CControl *> order_;
    std::vector<CControl *> runtime_;
    CControl *focus_ = nullptr;
    std::map<std::pair<int, UINT>, std::function<void()>> handlers_;
};

// BindDialogControl - DDX_Control's work: `member` takes the place of the
// template control `id` (same kind). False when there is no such control,
// the kinds differ, or member is bound already.
bool BindDialogControl(CDialog *dialog, int id, CControl &member);
