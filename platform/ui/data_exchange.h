// data_exchange.h - dialog data exchange between members and controls.
//
// DoDataExchange lists one DDX_ call per member; UpdateData runs it in one
// direction. Saving (controls to members) validates: a text that is not a
// number for a number member shows "Please enter an integer." (or "Please
// enter a positive integer."), puts the focus on the control and fails the
// exchange; later calls of the same run then do nothing and UpdateData
// returns FALSE. A DDX_ call for a control the dialog does not have leaves
// the member as it is.
#pragma once

#include "platform/core/wintypes.h"

#include <string>

class CControl;
class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog *dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // Fail - the value of control `id` was refused.
    void Fail(int id);
    bool Failed() const { return failed_; }

    CDialog *m_pDlgWnd;
    BOOL m_bSaveAndValidate;

private:
    bool failed_ = false;
};

void DDX_Text(CDataExchange *dx, int id, std::string &value);
void DDX_Text(CDataExchange *dx, int id, int &value);
void DDX_Text(CDataExchange *dx, int id, UINT &value);
// DDX_Check - a check box's state (0, 1 or 2).
void DDX_Check(CDataExchange *dx, int id, int &value);
// DDX_Radio - the index of the checked radio button in the group that
// begins with control `firstId` (-1 for none).
void DDX_Radio(CDataExchange *dx, int firstId, int &value);
// DDX_Control - binds `control` to the dialog's control `id` (once).
void DDX_Control(CDataExchange *dx, int id, CControl &control);
