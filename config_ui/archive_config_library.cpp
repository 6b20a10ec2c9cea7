// archive_config_library.cpp - the archive configuration library over the
// table "archiveconnections".
#include "config_ui/archive_config_library.h"

#include "config_ui/archive_store_dlg.h"
#include "service/db/archive_connection.h"
#include "service/db/db_connection.h"
#include "service/db/generic_record.h"
#include "service/service_log.h"

#include <atomic>
#include <cstring>
#include <optional>

// Per-handle state: Init allocates it with new and Close deletes it. The owner becomes the parent
// window of the dialogs that Configure opens.
struct ArchiveConfigSession {
    std::string programFolder;
    std::string product;
    CDialog *owner = nullptr;
};

namespace {

using velt::records::NextRow;
using velt::records::OpenRows;
using velt::records::RecordText;
using velt::records::SetLong;
using velt::records::SetText;

// Counts handles that Init returned and Close has not yet released, across the whole process;
// ArchiveConfigOpenHandles reports it.
std::atomic<int> g_openHandles{0};

// Only types 1 and 2 count as a database store; the archiver's type 3 and every other code are
// excluded.
bool IsStoreType(LONG type)
{
    return type == kArchiveStoreFirebird || type == kArchiveStoreSql;
}

// FoundRow - the row of a store in the table, with its values.
struct FoundRow {
    ComPtr<IVeltDbRow> row;
    ArchiveConnection values;
};

// FindRow - the last row of the archiver (archiver true) or of a database
// store. Throws ComError.
std::optional<FoundRow> FindRow(IVeltDbTables *tables, bool archiver)
{
    std::optional<FoundRow> found;
    ComPtr<IVeltDbRowEnum> rows = OpenRows(tables, kArchiveConnectionsTable);
    while (ComPtr<IVeltDbRow> row = NextRow(rows.Get())) {
        ArchiveConnection c = ArchiveConnection::FromRow(row.Get());
        // Each matching row overwrites found, so the last match in table order wins. With two
        // store rows, of types 1 then 2, the type 2 row is reported.
        if (archiver ? c.dataStoreType == kArchiveArchiver : IsStoreType(c.dataStoreType))
            found = FoundRow{row, c};
    }
    return found;
}

ArchiveConnectionRecord ToRecord(const ArchiveConnection &c)
{
    // The type goes out as decimal text, so a Firebird store gives "1".
    return ArchiveConnectionRecord{c.server, c.userName, c.password, c.dataBase, std::to_string(c.dataStoreType),
                                   c.enabled};
}

void LogFailure(const char *operation, HRESULT hr, const char *text)
{
    ServiceLogError("ArchiveConfig: %s failed: 0x%X, %s", operation, static_cast<unsigned>(hr), text);
}

/*
 * WithTables - run `work` on a connection of its own; false (logged) when
 * the database cannot be opened or the work fails.
 */
template <class Work>
bool WithTables(const char *operation, Work work)
{
    // Only DbError and ComError are caught. A missing rules database becomes ComError
    // E_NOINTERFACE, so it is logged like any other failure.
    try {
        // The connection lives only for this call, so each export opens and drops its own.
        CDbConnection connection;
        if (!connection.GetRulesDb())
            throw ComError(E_NOINTERFACE);
        work(connection.GetRulesDb());
        return true;
    } catch (const DbError &e) {
        LogFailure(operation, e.Error(), e.what());
    } catch (const ComError &e) {
        LogFailure(operation, e.Error(), e.DescriptionA().c_str());
    }
    return false;
}

ArchiveConnectionRecord ReadConnection(bool archiver)
{
    ArchiveConnectionRecord record;
    // A read failure is logged by WithTables and leaves record at its defaults. Callers get the
    // same empty record as for an unconfigured store.
    WithTables(archiver ? "archiver record" : "store record", [&](IVeltDbTables *tables) {
        if (std::optional<FoundRow> found = FindRow(tables, archiver))
            record = ToRecord(found->values);
    });
    return record;
}

/*
 * WriteConnection - the dialog's record into the store's row; a store that
 * has none gets a new row, not yet enabled (the page's switch decides).
 */
bool WriteConnection(bool archiver, const ArchiveConnectionRecord &record)
{
    return WithTables("save store", [&](IVeltDbTables *tables) {
        std::optional<FoundRow> found = FindRow(tables, archiver);
        ComPtr<IVeltDbRow> row;
        LONG enabled = 0;
        if (found) {
            row = found->row;
            // Enabled is carried over from the existing row, and a new row keeps 0, so saving the
            // dialog never changes the switch.
            enabled = found->values.enabled;
        } else {
            ThrowIfFailed(tables->NewRecord(ComBstr(kArchiveConnectionsTable).Get(), row.Receive()));
        }
        // For a store, the dialog's text is parsed with atol. Empty text parses to 0 and "3" to 3;
        // both fall outside 1 and 2 and become Firebird below.
        LONG type = archiver ? kArchiveArchiver : std::atol(record.dataStoreType.c_str());
        if (!archiver && !IsStoreType(type))
            type = kArchiveStoreFirebird;
        SetText(row.Get(), u"Archive_Server", RecordText(record.server));
        SetText(row.Get(), u"Archive_UserName", RecordText(record.userName));
        SetText(row.Get(), u"Archive_Password", RecordText(record.password));
        SetText(row.Get(), u"Archive_DataBase", RecordText(record.dataBase));
        SetLong(row.Get(), u"Archive_DataStoreType", type);
        SetLong(row.Get(), u"Archive_Enabled", enabled);
        // The same AddRecord call is made for a found row and for one made by NewRecord.
        ThrowIfFailed(tables->AddRecord(row.Get(), 0));
    });
}

BOOL Configure(ArchiveConfigHandle handle, bool archiver, DWORD *changed)
{
    // Cleared first, so every return leaves it 0 unless the save succeeded.
    if (changed)
        *changed = 0;
    if (!handle)
        return FALSE;
    CArchiveStoreDlg dialog(archiver, ReadConnection(archiver), handle->owner);
    // Cancel is not a failure: it returns TRUE with *changed still 0, and nothing is written.
    if (dialog.DoModal() != IDOK)
        return TRUE;
    if (!WriteConnection(archiver, dialog.Record()))
        return FALSE;
    if (changed)
        *changed = 1;
    return TRUE;
}

BOOL Init(ArchiveConfigHandle *out, const char *programFolder, DWORD, CDialog *owner, DWORD, const char *product)
{
    if (!out)
        return FALSE;
    *out = nullptr;
    // The empty work only checks that the database opens. On failure no session is allocated and
    // *out stays null.
    if (!WithTables("init", [](IVeltDbTables *) {}))
        return FALSE;
    *out = new ArchiveConfigSession{programFolder ? programFolder : "", product ? product : "", owner};
    ++g_openHandles;
    return TRUE;
}

BOOL GetInfo(ArchiveConfigHandle handle, ArchiveStoreInfo *info)
{
    if (!handle || !info)
        return FALSE;
    // Zeroing first keeps the name terminated: at most 259 bytes are copied below into the
    // 260-byte array, so its last byte stays 0.
    std::memset(info, 0, sizeof *info);
    // This code stays when no store row is found.
    info->type = static_cast<DWORD>(-1);
    return WithTables("information", [&](IVeltDbTables *tables) {
        std::optional<FoundRow> found = FindRow(tables, false);
        if (!found)
            return;
        info->type = static_cast<DWORD>(found->values.dataStoreType);
        std::string name = found->values.dataBase.substr(0, sizeof info->name - 1);
        std::memcpy(info->name, name.data(), name.size());
    }) ? TRUE : FALSE;
}

BOOL SetEnabled(ArchiveConfigHandle handle, DWORD archiver, DWORD database)
{
    if (!handle)
        return FALSE;
    return WithTables("switches", [&](IVeltDbTables *tables) {
        // Archiver row first, then the store row. A kind with no row is skipped, so its switch is
        // not recorded anywhere.
        for (bool isArchiver : {true, false}) {
            std::optional<FoundRow> found = FindRow(tables, isArchiver);
            if (!found)
                continue;
            // Any non-zero switch is stored as 1.
            SetLong(found->row.Get(), u"Archive_Enabled", (isArchiver ? archiver : database) ? 1 : 0);
            ThrowIfFailed(tables->AddRecord(found->row.Get(), 0));
        }
    }) ? TRUE : FALSE;
}

void Close(ArchiveConfigHandle handle)
{
    if (!handle)
        return;
    // The counter drops only for a non-null handle, which must come from Init and be closed once.
    delete handle;
    --g_openHandles;
}

// Entries follow ordinals 1 to 8. The two configure lambdas bind Configure's archiver flag: false
// for ordinal 3, true for 6.
const ArchiveConfigExports kExports = {
    Init,
    GetInfo,
    [](ArchiveConfigHandle handle, DWORD *changed) { return Configure(handle, false, changed); },
    SetEnabled,
    Close,
    [](ArchiveConfigHandle handle, DWORD *changed) { return Configure(handle, true, changed); },
    [] { return ReadConnection(true); },
    [] { return ReadConnection(false); },
};

}  // namespace

const ArchiveConfigExports &ArchiveConfigLibrary()
{
    return kExports;
}

int ArchiveConfigOpenHandles()
{
    return g_openHandles.load();
}
