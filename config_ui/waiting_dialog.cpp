// waiting_dialog.cpp - the window of the POP3 account test.
#include "config_ui/waiting_dialog.h"

#include "platform/ui/ui_loop.h"

WaitingDialog::WaitingDialog(CDialog *parent, UINT templateId) : CDialog(templateId, parent), parent_(parent) {}

WaitingDialog::~WaitingDialog()
{
    if (parent_)
        parent_->EnableWindow(TRUE);
    if (IsCreated())
        DestroyWindow();
}

BOOL WaitingDialog::Show(const std::string &title)
{
    if (!Create(parent_))
        return FALSE;
    SetWindowText(title);
    CenterWindow();
    if (parent_)
        parent_->EnableWindow(FALSE);
    ShowWindow(SW_SHOW);
    // The test that follows blocks the loop: draw the window first.
    UiPumpPending();
    return TRUE;
}
