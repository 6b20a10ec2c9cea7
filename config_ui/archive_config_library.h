// archive_config_library.h - the archive configuration library: which
// archive stores are configured, their configuration dialogs, and the
// switches that turn archiving into them on and off.
//
// The archiving page reaches the library through its exports, in the order
// of their ordinals (ArchiveConfigExports). What the library keeps is the
// server database's table "archiveconnections" - the same rows the MTA
// configuration reads its two archive switches from:
//   - the database store: the last row whose "Archive_DataStoreType" is 1
//     (Firebird) or 2 (SQL Server);
//   - the archiver: the last row of type 3.
// The store's name is its "Archive_DataBase"; the information block's type
// code is the row's type (-1 when no store is configured). A configuration
// dialog (CArchiveStoreDlg) writes its row when the user presses OK, made
// when there is none (disabled), and reports the change.
//
// Every export opens its own connection to the database for the call and
// never throws: a database failure is logged and gives FALSE (or an empty
// record). A handle belongs to the UI thread that opened it; close it with
// the close export exactly once.
#pragma once

#include "platform/core/wintypes.h"

#include <string>

class CDialog;

// ArchiveStoreInfo - the information block (264 bytes): the store's type
// code, then its name (UTF-8, terminated, cut to fit).
struct ArchiveStoreInfo {
    DWORD type;
    char name[260];
};
static_assert(sizeof(ArchiveStoreInfo) == 264, "the information block is 264 bytes");

// ArchiveConnectionRecord - one configured store as the library reports it.
struct ArchiveConnectionRecord {
    std::string server;
    std::string userName;
    std::string password;
    std::string dataBase;
    std::string dataStoreType;  // the type code as decimal text; "" when none is configured
    LONG enabled = 0;
};

struct ArchiveConfigSession;
using ArchiveConfigHandle = ArchiveConfigSession *;

constexpr LONG kArchiveStoreFirebird = 1;
constexpr LONG kArchiveStoreSql = 2;
constexpr LONG kArchiveArchiver = 3;

struct ArchiveConfigExports {
    // 1 - open a handle for the program folder, owner window (parent of the
    // dialogs) and product; non-zero when the library initialised (the
    // database could be opened). The two numbers are accepted and unused.
    BOOL (*init)(ArchiveConfigHandle *out, const char *programFolder, DWORD reserved, CDialog *owner, DWORD mode,
                 const char *product);
    // 2 - the information block of the database store; FALSE when the
    // database cannot be read or the handle is null.
    BOOL (*getInfo)(ArchiveConfigHandle handle, ArchiveStoreInfo *info);
    // 3 - the database store's configuration dialog; *changed 1 when the
    // user saved it, else 0. FALSE when it could not be shown or saved.
    BOOL (*configureStore)(ArchiveConfigHandle handle, DWORD *changed);
    // 4 - record the switches on the configured rows (a store that is not
    // configured keeps none).
    BOOL (*setEnabled)(ArchiveConfigHandle handle, DWORD archiver, DWORD database);
    // 5 - close the handle (null does nothing).
    void (*close)(ArchiveConfigHandle handle);
    // 6 - the archiver's configuration dialog, as 3.
    BOOL (*configureArchiver)(ArchiveConfigHandle handle, DWORD *changed);
    // 7 / 8 - the archiver's / the database store's record (empty when
    // none is configured or the database cannot be read).
    ArchiveConnectionRecord (*archiverConnection)();
    ArchiveConnectionRecord (*storeConnection)();
};

// ArchiveConfigLibrary - the library's exports.
const ArchiveConfigExports &ArchiveConfigLibrary();

// ArchiveConfigOpenHandles - handles opened and not closed, in this process.
int ArchiveConfigOpenHandles();
