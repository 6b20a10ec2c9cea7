// control.cpp - the common state and input handling of controls.
#include "platform/ui/control.h"

#include "platform/ui/dialog.h"
#include "platform/ui/ui_backend.h"

CControl::CControl(ControlKind kind) : kind_(kind) {}

CControl::~CControl()
{
    // Removes this control from the dialog's focus, run-time and tab-order lists, so the dialog
    // keeps no pointer to a destroyed control.
    if (dialog_)
        dialog_->ForgetControl(this);
}

BOOL CControl::Create(DWORD style, const RECT &rect, CDialog *dialog, int id, CControl *owner)
{
    // Refused when the control is already bound to a dialog, or when the dialog has no window yet.
    if (dialog_ || !dialog || !dialog->IsCreated())
        return FALSE;
    // Passing text_ keeps any text set with SetWindowText before Create; Bind also derives enabled
    // and visible from the UIS_DISABLED and UIS_HIDDEN style bits.
    Bind(dialog, id, style, rect, text_);
    owner_ = owner;
    runtime_ = true;
    // The dialog records the control so that its DestroyWindow ends it. The backend hears of it
    // only while the dialog is visible.
    dialog->RuntimeControlMade(this);
    return TRUE;
}

BOOL CControl::DestroyWindow()
{
    if (!dialog_)
        return FALSE;
    CDialog *dialog = dialog_;
    if (runtime_)
        UiBackend().ControlDestroyed(*this);
    // Forgotten before Unbind, because Unbind clears dialog_ and the pointer is needed afterwards.
    dialog->ForgetControl(this);
    Unbind();
    return TRUE;
}

void CControl::Bind(CDialog *dialog, int id, DWORD style, const RECT &rect, const std::string &text)
{
    dialog_ = dialog;
    id_ = id;
    style_ = style;
    rect_ = rect;
    text_ = text;
    enabled_ = (style & UIS_DISABLED) ? FALSE : TRUE;
    visible_ = (style & UIS_HIDDEN) ? FALSE : TRUE;
}

void CControl::Unbind()
{
    dialog_ = nullptr;
    owner_ = nullptr;
    runtime_ = false;
    peer = nullptr;
}

void CControl::ModifyStyle(DWORD remove, DWORD add)
{
    // Removal is applied before addition. For example, style 0x5 with remove 0x4 and add 0x8 gives
    // 0x9.
    style_ = (style_ & ~remove) | add;
    Changed();
}

void CControl::SetWindowText(const std::string &text)
{
    text_ = text;
    Changed();
}

BOOL CControl::EnableWindow(BOOL enable)
{
    BOOL wasDisabled = !enabled_;
    enabled_ = enable ? TRUE : FALSE;
    // A disabled control cannot keep the focus, so the dialog is left with no focus.
    if (!enabled_ && HasFocus())
        dialog_->SetFocusTo(nullptr);
    Changed();
    return wasDisabled;
}

void CControl::ShowWindow(int command)
{
    // Any command other than SW_HIDE shows the control.
    visible_ = command != SW_HIDE;
    Changed();
}

void CControl::MoveWindow(const RECT &rect)
{
    rect_ = rect;
    Changed();
}

void CControl::SetFocus()
{
    if (dialog_)
        dialog_->SetFocusTo(this);
}

bool CControl::HasFocus() const { return dialog_ && dialog_->GetFocus() == this; }

void CControl::UserKeyDown(UINT vk)
{
    if (AcceptsInput())
        OnKeyDown(vk);
}

void CControl::UserClick(UiPoint point)
{
    if (!AcceptsInput())
        return;
    SetFocus();
    // Checked again because SetFocus runs the previous focus's kill-focus handler, which may have
    // destroyed this control.
    if (IsCreated())
        OnClick(point);
}

void CControl::OnSetFocus(CControl *) {}
void CControl::OnKillFocus(CControl *) {}
void CControl::OnKeyDown(UINT) {}
void CControl::OnClick(UiPoint) {}

void CControl::Notify(UINT code)
{
    if (!dialog_ || owner_)
        return;  // an owned editor's owner watches it directly
    // The dialog receives the id and code just as a WM_COMMAND would deliver them.
    dialog_->OnNotify(id_, code);
}

void CControl::Changed()
{
    // A change made before binding or after destruction reaches no backend.
    if (dialog_)
        UiBackend().ControlChanged(*this);
}
