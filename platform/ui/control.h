// control.h - the base of every control of the control model.
//
// A control belongs to one dialog and is addressed there by its numeric id.
// Its state (text, enabled, visible, rectangle, style) lives here; the
// backend (ui_backend.h) only shows it: every change calls the backend's
// ControlChanged, and user input from a backend or a test arrives through
// the User* operations, which act as the user would (change the state, then
// notify the dialog with the control's notification code).
//
// Controls from a dialog template are made by the dialog; a control object
// that is a member of a page is bound to its template control by
// DDX_Control (it takes over the template control's state and id). Controls
// made at run time (editors laid over a list line) use Create and
// DestroyWindow. All calls on the UI thread.
#pragma once

#include "platform/ui/ui_constants.h"

#include <string>

class CDialog;

class CControl {
public:
    explicit CControl(ControlKind kind);
    virtual ~CControl();
    CControl(const CControl &) = delete;
    CControl &operator=(const CControl &) = delete;

    // Create - a control made at run time over `rect` (dialog coordinates)
    // of `dialog`; FALSE when it exists already or the dialog has no
    // window. `owner` (may be null) gets the control's notifications
    // instead of the dialog (an editor reports to its list).
    BOOL Create(DWORD style, const RECT &rect, CDialog *dialog, int id, CControl *owner = nullptr);
    // DestroyWindow - ends a control made by Create (its state is kept).
    BOOL DestroyWindow();
    // IsCreated - the control exists on a dialog (made from a template,
    // bound, or created).
    bool IsCreated() const { return dialog_ != nullptr; }

    ControlKind Kind() const { return kind_; }
    int GetDlgCtrlID() const { return id_; }
    CDialog *GetDialog() const { return dialog_; }
    CControl *GetOwnerControl() const { return owner_; }

    DWORD GetStyle() const { return style_; }
    void ModifyStyle(DWORD remove, DWORD add);

    std::string GetWindowText() const { return text_; }
    virtual void SetWindowText(const std::string &text);

    // EnableWindow - returns whether the control was disabled before.
    BOOL EnableWindow(BOOL enable);
    BOOL IsWindowEnabled() const { return enabled_; }
    void ShowWindow(int command);
    BOOL IsWindowVisible() const { return visible_; }

    RECT GetWindowRect() const { return rect_; }
    void MoveWindow(const RECT &rect);

    // SetFocus - the control becomes its dialog's focus (the control that
    // had it gets OnKillFocus first).
    void SetFocus();
    bool HasFocus() const;

    // User input, as a backend or a test delivers it. A disabled or hidden
    // control ignores it.
    void UserKeyDown(UINT vk);
    void UserClick(UiPoint point);
    bool AcceptsInput() const { return IsCreated() && enabled_ && visible_; }

    // OnSetFocus / OnKillFocus - called by the dialog when the focus moves
    // (other is the control losing / getting it, or null).
    virtual void OnSetFocus(CControl *other);
    virtual void OnKillFocus(CControl *other);

    // The backend's view of the control (owned by the backend).
    void *peer = nullptr;

protected:
    // OnKeyDown / OnClick - the control's reaction to a key or a click
    // (already checked to be enabled).
    virtual void OnKeyDown(UINT vk);
    virtual void OnClick(UiPoint point);
    // Notify - report a notification code to the owner or the dialog.
    void Notify(UINT code);
    // Changed - the state changed: the backend redraws the control.
    void Changed();

private:
    friend class CDialog;
    friend bool BindDialogControl(CDialog *dialog, int id, CControl &member);
    // Bind - made from a template, or bound to one (the template control's
    // id, rectangle, style, text and state are taken over).
    void Bind(CDialog *dialog, int id, DWORD style, const RECT &rect, const std::string &text);
    void Unbind();

    ControlKind kind_;
    CDialog *dialog_ = nullptr;
    CControl *owner_ = nullptr;
    int id_ = 0;
    DWORD style_ = 0;
    RECT rect_;
    std::string text_;
    BOOL enabled_ = TRUE;
    BOOL visible_ = TRUE;
    bool runtime_ = false;  // made by Create
};
