// archive_store_dlg.h - CArchiveStoreDlg, the archive configuration
// library's dialog for one store (template 260): the database store (type
// Firebird or SQL Server, server, database, user, password) or the
// archiver (server, user, password; no type, no database).
//
// The texts are limited to what the table keeps (kRecordTextMax bytes).
// The dialog edits a copy of the record; OK keeps the edits (Record) and
// ends with IDOK, Cancel ends with IDCANCEL. Shown() is the dialog on the
// screen, if any (the library shows one at a time), so a caller that drives
// the user's side (a test, an automation) can reach it. UI thread only.
#pragma once

#include "config_ui/archive_config_library.h"
#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"

class CArchiveStoreDlg : public CDialog {
public:
    static constexpr UINT IDD = 260;
    static constexpr int kType = 1246;
    static constexpr int kServer = 1001;
    static constexpr int kDataBase = 1002;
    static constexpr int kUserName = 1003;
    static constexpr int kPassword = 1004;
    static constexpr UINT kStoreCaption = 1204;
    static constexpr UINT kArchiverCaption = 1205;

    CArchiveStoreDlg(bool archiver, const ArchiveConnectionRecord &record, CDialog *parent);
    ~CArchiveStoreDlg() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    const ArchiveConnectionRecord &Record() const { return record_; }
    static CArchiveStoreDlg *Shown();

    CComboBox m_type;

protected:
    void OnDestroy() override;

private:
    bool archiver_;
    ArchiveConnectionRecord record_;
};
