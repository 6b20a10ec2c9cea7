// waiting_dialog.h - the small modeless window shown while the POP3 page
// tests an account (dialog template 200).
//
// Show makes the window with the parent given (null: none), titles it,
// centres it and disables the parent; the destructor enables the parent
// again (when one was given) and destroys the window. UI thread only.
#pragma once

#include "platform/ui/dialog.h"

#include <string>

class WaitingDialog : public CDialog {
public:
    static constexpr UINT IDD = 200;

    explicit WaitingDialog(CDialog *parent, UINT templateId = IDD);
    ~WaitingDialog() override;

    // Show - FALSE when the window could not be made (the parent is left
    // enabled then).
    BOOL Show(const std::string &title);

private:
    CDialog *parent_;
};
