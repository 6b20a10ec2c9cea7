// data_exchange.cpp - DDX_ functions.
#include "platform/ui/data_exchange.h"

#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/standard_controls.h"

#include <cstdio>

namespace {

// Once the run has failed, or when the dialog lacks the control, every DDX call leaves its member
// unchanged.
bool Skip(CDataExchange *dx, int id) { return dx->Failed() || !dx->m_pDlgWnd->GetDlgItem(id); }

// ExchangeNumber - the shared part of the number members.
template <class T>
void ExchangeNumber(CDataExchange *dx, int id, T &value, BOOL isSigned, const char *refusal)
{
    if (Skip(dx, id))
        return;
    CDialog *dialog = dx->m_pDlgWnd;
    if (!dx->m_bSaveAndValidate) {
        // A signed value goes through UINT and back. For example, -5 becomes 4294967291 here, and
        // SetDlgItemInt turns it back into "-5".
        dialog->SetDlgItemInt(id, static_cast<UINT>(value), isSigned);
        return;
    }
    BOOL ok = FALSE;
    // GetDlgItemInt range-checks the text against the signedness; a value that does not fit fails
    // like one that is not a number.
    UINT v = dialog->GetDlgItemInt(id, &ok, isSigned);
    if (!ok) {
        dialog->MessageBox(refusal, "", MB_OK | MB_ICONEXCLAMATION);
        // Fail focuses the control and marks the run as failed, so the remaining DDX calls of this
        // DoDataExchange do nothing.
        dx->Fail(id);
        return;
    }
    value = static_cast<T>(v);
}

}  // namespace

void CDataExchange::Fail(int id)
{
    failed_ = true;
    // GotoDlgCtrl also selects the whole text of an edit, so the user can retype the refused
    // value.
    if (CControl *c = m_pDlgWnd->GetDlgItem(id))
        m_pDlgWnd->GotoDlgCtrl(c);
}

void DDX_Text(CDataExchange *dx, int id, std::string &value)
{
    if (Skip(dx, id))
        return;
    if (dx->m_bSaveAndValidate)
        value = dx->m_pDlgWnd->GetDlgItemText(id);
    else
        dx->m_pDlgWnd->SetDlgItemText(id, value);
}

void DDX_Text(CDataExchange *dx, int id, int &value) { ExchangeNumber(dx, id, value, TRUE, "Please enter an integer."); }

void DDX_Text(CDataExchange *dx, int id, UINT &value)
{
    ExchangeNumber(dx, id, value, FALSE, "Please enter a positive integer.");
}

void DDX_Check(CDataExchange *dx, int id, int &value)
{
    if (Skip(dx, id))
        return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(dx->m_pDlgWnd->IsDlgButtonChecked(id));
    else
        dx->m_pDlgWnd->CheckDlgButton(id, value);
}

void DDX_Radio(CDataExchange *dx, int firstId, int &value)
{
    if (Skip(dx, firstId))
        return;
    const std::vector<CControl *> &all = dx->m_pDlgWnd->Controls();
    auto it = all.begin();
    // Skip has already found firstId among the dialog's controls, so this search stops before
    // reaching the end.
    while (*it != dx->m_pDlgWnd->GetDlgItem(firstId))
        ++it;
    int index = 0;
    // -1 remains when no button of the group is checked.
    if (dx->m_bSaveAndValidate)
        value = -1;
    for (auto c = it; c != all.end(); ++c) {
        // The group ends at the next control with UIS_GROUP. Non-radio controls in between are
        // passed over without taking an index: in radio A, static, radio B, the buttons get
        // indices 0 and 1.
        if (c != it && ((*c)->GetStyle() & UIS_GROUP))
            break;
        auto *radio = dynamic_cast<CButton *>(*c);
        if (!radio || radio->Kind() != ControlKind::RadioButton)
            continue;
        if (dx->m_bSaveAndValidate) {
            if (radio->GetCheck() == BST_CHECKED)
                value = index;
        } else {
            radio->SetCheck(index == value ? BST_CHECKED : BST_UNCHECKED);
        }
        ++index;
    }
}

void DDX_Control(CDataExchange *dx, int id, CControl &control)
{
    // An already bound member is skipped, so later UpdateData runs leave the binding as it is.
    if (dx->Failed() || control.IsCreated())
        return;
    if (!BindDialogControl(dx->m_pDlgWnd, id, control)) {
        std::fprintf(stderr, "dialog %u: control %d cannot be bound\n", dx->m_pDlgWnd->TemplateId(), id);
        dx->Fail(id);
    }
}
