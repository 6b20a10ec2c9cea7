// archive_store_dlg.cpp - the configuration dialog of an archive store.
#include "config_ui/archive_store_dlg.h"

#include "platform/ui/data_exchange.h"
#include "service/db/generic_record.h"

#include <string>

namespace {

// The dialog set in OnInitDialog and cleared in OnDestroy and in the destructor, so Shown()
// returns null once either the window or the object is gone; only the most recently initialised
// dialog is tracked.
CArchiveStoreDlg *g_shown = nullptr;

struct StoreType {
    const char *text;
    LONG code;
};
// The entries in the order the combo box gets them; each line's item data holds the code, which
// OnInitDialog and OnOK turn into the record's decimal dataStoreType text.
const StoreType kStoreTypes[] = {{"Firebird", kArchiveStoreFirebird}, {"SQL Server", kArchiveStoreSql}};

}  // namespace

CArchiveStoreDlg::CArchiveStoreDlg(bool archiver, const ArchiveConnectionRecord &record, CDialog *parent)
    : CDialog(IDD, parent), archiver_(archiver), record_(record)
{
}

CArchiveStoreDlg::~CArchiveStoreDlg()
{
    // Clearing here as well as in OnDestroy means neither order of window destruction and object
    // deletion leaves Shown() pointing at a freed dialog.
    if (g_shown == this)
        g_shown = nullptr;
}

void CArchiveStoreDlg::OnDestroy()
{
    if (g_shown == this)
        g_shown = nullptr;
}

CArchiveStoreDlg *CArchiveStoreDlg::Shown()
{
    return g_shown;
}

void CArchiveStoreDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kType, m_type);
    DDX_Text(dx, kServer, record_.server);
    DDX_Text(dx, kDataBase, record_.dataBase);
    DDX_Text(dx, kUserName, record_.userName);
    DDX_Text(dx, kPassword, record_.password);
}

BOOL CArchiveStoreDlg::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    SetWindowText(UiLoadString(archiver_ ? kArchiverCaption : kStoreCaption));
    for (const StoreType &t : kStoreTypes) {
        int index = m_type.AddString(t.text);
        m_type.SetItemData(index, static_cast<DWORD_PTR>(t.code));
        // The match is on exact decimal text, so a stored "02" or " 2" selects no entry.
        if (std::to_string(t.code) == record_.dataStoreType)
            m_type.SetCurSel(index);
    }
    // No stored type matched: the first entry, Firebird, is selected.
    if (m_type.GetCurSel() < 0)
        m_type.SetCurSel(0);
    // The table keeps at most kRecordTextMax bytes of each text.
    for (int id : {kServer, kDataBase, kUserName, kPassword})
        if (auto *edit = GetDlgItemAs<CEdit>(id))
            edit->SetLimitText(static_cast<UINT>(kRecordTextMax));
    // The archiver has no type and no database; the controls are only disabled, so DDX still
    // exchanges the database text.
    if (archiver_) {
        m_type.EnableWindow(FALSE);
        if (CControl *database = GetDlgItem(kDataBase))
            database->EnableWindow(FALSE);
    }
    // Set only after the controls are filled, so a caller reaching Shown() finds the type list
    // complete.
    g_shown = this;
    return result;
}

void CArchiveStoreDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    int sel = m_type.GetCurSel();
    // The archiver always stores kArchiveArchiver whatever the combo shows; with no selection the
    // store's type stays as it was.
    if (archiver_)
        record_.dataStoreType = std::to_string(kArchiveArchiver);
    else if (sel >= 0)
        record_.dataStoreType = std::to_string(static_cast<LONG>(m_type.GetItemData(sel)));
    EndDialog(IDOK);
}
