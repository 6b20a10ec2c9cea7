// registry.cpp - the registry over one SQLite file under the machine root.
//
// Layout of registry.db (stored: never change it without a migration):
//   keys(id, parent, name COLLATE NOCASE, written)  parent 0 for the roots,
//        whose ids are 1..7 (HKEY_CLASSES_ROOT .. HKEY_DYN_DATA);
//        `written` is the last write as a FILETIME count.
//   vals(key, name COLLATE NOCASE, type, data)      rowid order = creation order.
// NOCASE folds ASCII only, as the rest of the system does for names.
#include "platform/registry/registry.h"

#include "platform/sqlite/sqlite_setup.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/files/text_convert.h"

#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

using velt::platform::Utf16FromUtf8;
using velt::platform::Utf8FromUtf16;

namespace {

// Ten seconds, used both as the connection's busy time-out and for the setup call below; a writer
// that waits longer than this gets SQLITE_BUSY, which ErrorOf turns into ERROR_BUSY.
constexpr int kBusyTimeoutMs = 10000;

// KeyObject - an open key: its row id in one registry file, and whether the
// handle may write.
class KeyObject : public KernelObject {
public:
    // The handle's rights and file are fixed when it is made, so a later change of machine root
    // does not re-point an old handle at the new file.
    KeyObject(int64_t id, REGSAM access, std::string db) : id(id), access(access), dbPath(std::move(db)) {}
    // Row id in the keys table; the root keys use 1..7 and are never wrapped in a KeyObject.
    const int64_t id;
    // The rights asked for at open or create time; Resolve only looks at KEY_SET_VALUE and
    // KEY_CREATE_SUB_KEY.
    const REGSAM access;
    // The file the id belongs to; Resolve compares it with the open file because an id means
    // nothing in another file.
    const std::string dbPath;
};

/*
 * The process's connection. One connection, used under one lock: SQLite
 * transactions of several threads must not interleave on it. It is reopened
 * when the machine root changes (tests point it at their own folders).
 */
std::mutex &StoreLock() { static auto *m = new std::mutex; return *m; }
// Read and replaced only by OpenStore, and OpenStore only runs inside Txn while StoreLock is held.
sqlite3 *g_db = nullptr;
// The path g_db was opened for; an empty string until the first successful open.
std::string g_dbPath;

// Any result other than SQLITE_OK gives false; the statement's error message is not kept.
bool Exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// OpenStore - under StoreLock: the connection for the current machine root.
sqlite3 *OpenStore()
{
    // The root is read on every transaction, so a change of machine root between calls is picked
    // up by the next call.
    std::string path = velt::platform::MachineRoot() + "/registry.db";
    if (g_db && path == g_dbPath)
        return g_db;
    // The old connection is closed before the new file is opened. Handles made against the old
    // file then fail in Resolve with ERROR_KEY_DELETED.
    if (g_db) {
        sqlite3_close(g_db);
        g_db = nullptr;
    }
    velt::platform::PreparePrivateFile(path);  // it holds the mail passwords
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves SQLite's per-connection locking off, so every use of the
    // connection has to go through StoreLock.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // The handle is closed even on a failed open, and g_db stays null, so the next Txn tries
        // to open again.
        sqlite3_close(db);
        return nullptr;
    }
    // While another process holds the write lock, SQLite retries for up to kBusyTimeoutMs instead
    // of failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The callback builds the schema in one immediate transaction. INSERT OR IGNORE keeps the
    // seven root rows stable across opens. UNIQUE(parent, name) under NOCASE stops two sibling
    // keys that differ only in ASCII case.
    int rc = velt::platform::SetUpSqliteFile(db, kBusyTimeoutMs, [](sqlite3 *d) {
        int rc = sqlite3_exec(d,
                              "BEGIN IMMEDIATE;"
                              "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                              " name TEXT NOT NULL COLLATE NOCASE, written INTEGER NOT NULL DEFAULT 0,"
                              " UNIQUE(parent, name));"
                              "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
                              " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));"
                              "INSERT OR IGNORE INTO keys(id, parent, name) VALUES"
                              " (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE'),"
                              " (4, 0, 'HKEY_USERS'), (5, 0, 'HKEY_PERFORMANCE_DATA'), (6, 0, 'HKEY_CURRENT_CONFIG'),"
                              " (7, 0, 'HKEY_DYN_DATA');"
                              "COMMIT;",
                              nullptr, nullptr, nullptr);
        // Autocommit off means the BEGIN took effect and a later statement failed, so the
        // half-done transaction is rolled back before the error code is returned.
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(d))
            sqlite3_exec(d, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    });
    bool ok = rc == SQLITE_OK;
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    // The connection is cached only after setup succeeded; on any failure the globals keep their
    // previous, already cleared, state.
    g_db = db;
    g_dbPath = path;
    return db;
}

// Stmt - one prepared statement, finalized on scope exit.
class Stmt {
public:
    // If preparing fails, s_ stays null. Step then reports SQLITE_ERROR, so callers see a failed
    // step rather than a crash.
    Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    Stmt &Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); return *this; }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so temporaries such as
    // Utf8FromUtf16 results may be passed.
    Stmt &Bind(int i, const std::string &v) { sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); return *this; }
    // For zero bytes a non-null pointer is passed. A null pointer would bind SQL NULL, which the
    // NOT NULL data column rejects, while "" binds an empty blob.
    Stmt &BindBlob(int i, const void *p, size_t n) { sqlite3_bind_blob(s_, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT); return *this; }
    // Returns SQLITE_ROW while rows remain, then SQLITE_DONE; other codes are errors for ErrorOf.
    int Step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    int64_t Int(int c) { return sqlite3_column_int64(s_, c); }
    std::string Text(int c)
    {
        // The text is fetched before its byte count, so the count is for the UTF-8 form. Using
        // that count keeps names with embedded NULs whole.
        auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s_, c));
        return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
    }
    std::vector<BYTE> Blob(int c)
    {
        auto *b = static_cast<const BYTE *>(sqlite3_column_blob(s_, c));
        // A zero-length blob comes back as a null pointer, which yields an empty vector.
        return b ? std::vector<BYTE>(b, b + sqlite3_column_bytes(s_, c)) : std::vector<BYTE>();
    }

private:
    sqlite3_stmt *s_ = nullptr;
};

// ErrorOf - the Win32 code for a failed SQLite step.
LONG ErrorOf(int rc)
{
    // Masking drops the extended part of the code: SQLITE_BUSY_SNAPSHOT, for example, becomes
    // SQLITE_BUSY and so ERROR_BUSY. Every other failure, reads included, reports ERROR_CANTWRITE.
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return ERROR_BUSY;
    if (primary == SQLITE_FULL)
        return ERROR_DISK_FULL;
    return ERROR_CANTWRITE;
}

/*
 * Txn - one call's transaction under the process lock. Writes begin with
 * BEGIN IMMEDIATE so that two writers never both read and then fail to
 * upgrade; the busy time-out makes the second one wait for the first.
 */
class Txn {
public:
    // The lock is taken in the initializer, before OpenStore, and held for the whole life of the
    // Txn, across every statement of the call.
    explicit Txn(bool write) : lock_(StoreLock())
    {
        db_ = OpenStore();
        if (!db_) {
            error_ = ERROR_CANTOPEN;
            return;
        }
        // A plain BEGIN is deferred, so reads take no lock until their first statement.
        int rc = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            error_ = ErrorOf(rc);
        else
            open_ = true;
    }
    // An uncommitted transaction is rolled back here, so every early return in a caller throws
    // away its partial writes.
    ~Txn()
    {
        if (open_)
            Exec(db_, "ROLLBACK");
    }
    // A failed COMMIT leaves open_ set, so the destructor still rolls back.
    LONG Commit()
    {
        int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return ErrorOf(rc);
        open_ = false;
        return ERROR_SUCCESS;
    }
    LONG error() const { return error_; }
    sqlite3 *db() const { return db_; }
    // Reads the global. That is only valid while this Txn holds the lock, and it is the path of
    // the file this Txn opened.
    const std::string &path() const { return g_dbPath; }

private:
    // Declared first, so it is built before the other members and destroyed last, after the
    // destructor's ROLLBACK has run.
    std::lock_guard<std::mutex> lock_;
    sqlite3 *db_ = nullptr;
    bool open_ = false;
    LONG error_ = ERROR_SUCCESS;
};

int64_t NowFileTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A FILETIME counts 100 ns ticks since 1601. The Unix seconds are shifted by the 11644473600
    // seconds between 1601 and 1970, then scaled; the nanoseconds add tv_nsec/100 ticks.
    return (static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
}

bool IsRoot(HKEY key)
{
    auto v = reinterpret_cast<uintptr_t>(key);
    // Only the seven predefined root values, 0x80000000 through 0x80000006, count as roots.
    return v >= 0x80000000u && v <= 0x80000006u;
}

// Opened - a key handle resolved inside a transaction.
struct Opened {
    int64_t id = 0;
    bool canWrite = false;
    bool canCreate = false;
};

bool KeyExists(sqlite3 *db, int64_t id)
{
    Stmt s(db, "SELECT 1 FROM keys WHERE id = ?");
    return s.Bind(1, id).Step() == SQLITE_ROW;
}

// Resolve - the key a handle names, inside a transaction that began (else the
// transaction's error). Roots are always open for everything.
LONG Resolve(Txn &t, HKEY key, Opened &out)
{
    if (t.error())
        return t.error();
    if (IsRoot(key)) {
        // The root value maps to its row id. For example, HKEY_LOCAL_MACHINE (0x80000002) becomes
        // 2 + 1 = 3, the row the schema inserts for it.
        out.id = static_cast<int64_t>(reinterpret_cast<uintptr_t>(key) - 0x80000000u + 1);
        out.canWrite = out.canCreate = true;
        return ERROR_SUCCESS;
    }
    // A non-root must be a live kernel handle to a KeyObject. Any other handle, or a closed one,
    // gives ERROR_INVALID_HANDLE.
    KeyObject *k = ReferenceHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!k)
        return ERROR_INVALID_HANDLE;
    out.id = k->id;
    // Reading never needs a right: a handle opened with any access can query and enumerate.
    out.canWrite = (k->access & KEY_SET_VALUE) != 0;
    out.canCreate = (k->access & KEY_CREATE_SUB_KEY) != 0;
    bool sameFile = k->dbPath == t.path();
    // Everything needed from the object is copied into out and sameFile first, so the reference
    // can be dropped before the database is queried.
    ReleaseObject(k);
    // The row may have been deleted through another handle or process after this handle was
    // opened.
    if (!sameFile || !KeyExists(t.db(), out.id))
        return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// ResolveToWrite - the key a handle names, when the handle may write its values.
LONG ResolveToWrite(Txn &t, HKEY key, Opened &out)
{
    if (LONG e = Resolve(t, key, out))
        return e;
    return out.canWrite ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// SplitPath - the components of a sub-key path ("a\b\c"); empty parts are skipped.
std::vector<std::string> SplitPath(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets the text after the last backslash be taken. A path of "a\\b" yields "a" and "b";
    // a path of "" or "\\" yields nothing, which means the starting key itself.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The limits are in UTF-16 units, as the wide API counts, not in UTF-8 bytes.
bool NameTooLong(const std::string &utf8, DWORD limit) { return Utf16FromUtf8(utf8).size() > limit; }

int64_t FindChild(sqlite3 *db, int64_t parent, const std::string &name)
{
    // The name column is NOCASE, so "software" finds a key stored as "Software". A result of 0
    // means no such child.
    Stmt s(db, "SELECT id FROM keys WHERE parent = ? AND name = ?");
    return s.Bind(1, parent).Bind(2, name).Step() == SQLITE_ROW ? s.Int(0) : 0;
}

// ResolvePath - the existing key a sub-key path below a handle names.
LONG ResolvePath(Txn &t, HKEY key, const std::string &subKey, int64_t &id)
{
    Opened k;
    if (LONG e = Resolve(t, key, k))
        return e;
    id = k.id;
    // With an empty path the loop does nothing and id stays the handle's own key.
    for (const std::string &p : SplitPath(subKey)) {
        id = FindChild(t.db(), id, p);
        if (!id)
            return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

// MarkWritten - stamps a key's last write with the time now.
void MarkWritten(sqlite3 *db, int64_t id)
{
    // The step result is ignored, so a failed stamp does not fail the write it belongs to.
    Stmt w(db, "UPDATE keys SET written = ? WHERE id = ?");
    w.Bind(1, NowFileTime()).Bind(2, id).Step();
}

// The new handle records the file path, so Resolve can later tell whether the id still belongs to
// the open file.
LONG NewHandle(int64_t id, REGSAM access, const std::string &dbPath, PHKEY result)
{
    *result = reinterpret_cast<HKEY>(MakeHandle(new KeyObject(id, access, dbPath)));
    return ERROR_SUCCESS;
}

// IsText - the types whose data is UTF-16 text.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Hand out data as RegQueryValueEx does: size only, too small, or copied.
LONG HandOut(const std::vector<BYTE> &bytes, LPBYTE data, LPDWORD cbData)
{
    auto size = static_cast<DWORD>(bytes.size());
    // A buffer without a size is refused before anything is written.
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    // With no size pointer there is nothing to report; the call succeeds having handed out
    // nothing.
    if (!cbData)
        return ERROR_SUCCESS;
    // For example, 10 stored bytes and *cbData of 8 set *cbData to 10 and return ERROR_MORE_DATA,
    // with the buffer untouched.
    if (data && *cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    // If data is null, only the size is stored; that is the size query.
    if (data && size)
        std::memcpy(data, bytes.data(), size);
    *cbData = size;
    return ERROR_SUCCESS;
}

// WideBytesToAnsi - stored UTF-16LE bytes as UTF-8 bytes (terminators kept).
std::vector<BYTE> WideBytesToAnsi(const std::vector<BYTE> &bytes)
{
    // Pairs of bytes are joined little-endian; an odd trailing byte is dropped. For example,
    // {0x41,0x00,0x00,0x00} becomes u"A\\0".
    std::u16string w(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::string a = Utf8FromUtf16(std::u16string_view(w));
    return std::vector<BYTE>(a.begin(), a.end());
}

std::vector<BYTE> AnsiToWideBytes(const BYTE *data, DWORD cb)
{
    // cb is in bytes of the ANSI (UTF-8) text; the result is twice the number of UTF-16 units, low
    // byte first.
    std::u16string w = Utf16FromUtf8(std::string_view(reinterpret_cast<const char *>(data), cb));
    std::vector<BYTE> out(w.size() * 2);
    for (size_t i = 0; i < w.size(); ++i) {
        out[2 * i] = static_cast<BYTE>(w[i] & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(w[i] >> 8);
    }
    return out;
}

LONG QueryValue(HKEY key, const std::string &name, LPDWORD type, std::vector<BYTE> &bytes)
{
    // A read transaction with no commit: the Txn destructor ends it with ROLLBACK, which changes
    // nothing.
    Txn t(false);
    Opened k;
    if (LONG e = Resolve(t, key, k))
        return e;
    Stmt s(t.db(), "SELECT type, data FROM vals WHERE key = ? AND name = ?");
    if (s.Bind(1, k.id).Bind(2, name).Step() != SQLITE_ROW)
        return ERROR_FILE_NOT_FOUND;
    // The type is stored before the data is copied, so the caller receives it even when HandOut
    // later reports ERROR_MORE_DATA.
    if (type)
        *type = static_cast<DWORD>(s.Int(0));
    bytes = s.Blob(1);
    return ERROR_SUCCESS;
}

// PutValue - insert or replace a value of key id, inside a write transaction.
LONG PutValue(sqlite3 *db, int64_t id, const std::string &name, DWORD type, const std::vector<BYTE> &bytes)
{
    // The length checks run before any statement, so an oversized name or value never touches the
    // file.
    if (NameTooLong(name, kRegMaxValueName) || bytes.size() > kRegMaxValueData)
        return ERROR_INVALID_PARAMETER;
    // The upsert keeps the existing row, and so its rowid, on replace. A replaced value therefore
    // keeps its place in RegEnumValueW's rowid order.
    Stmt s(db,
           "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)"
           " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    int rc = s.Bind(1, id).Bind(2, name).Bind(3, type).BindBlob(4, bytes.data(), bytes.size()).Step();
    if (rc != SQLITE_DONE)
        return ErrorOf(rc);
    MarkWritten(db, id);
    return ERROR_SUCCESS;
}

// CreatePath - the key a sub-key path below k names, creating what is
// missing (when k may create), inside a write transaction.
LONG CreatePath(Txn &t, const Opened &k, const std::string &subKey, int64_t &id, bool &created)
{
    std::vector<std::string> parts = SplitPath(subKey);
    // Every part is checked before any key is inserted, so an overlong part anywhere in the path
    // fails with no new rows.
    for (const std::string &p : parts)
        if (NameTooLong(p, kRegMaxKeyName))
            return ERROR_INVALID_PARAMETER;
    id = k.id;
    created = false;
    for (const std::string &p : parts) {
        // Missing parts are created, while parts that already exist are walked through without
        // needing the create right.
        int64_t child = FindChild(t.db(), id, p);
        if (!child) {
            // Access is refused only when something has to be created, so opening an existing path
            // works through a handle without KEY_CREATE_SUB_KEY.
            if (!k.canCreate)
                return ERROR_ACCESS_DENIED;
            Stmt ins(t.db(), "INSERT INTO keys(parent, name, written) VALUES(?, ?, ?)");
            int rc = ins.Bind(1, id).Bind(2, p).Bind(3, NowFileTime()).Step();
            if (rc != SQLITE_DONE)
                return ErrorOf(rc);
            // The new key's id is the rowid of the insert, which becomes the parent for the next
            // part.
            child = sqlite3_last_insert_rowid(t.db());
            // Set when any part was new; this drives REG_CREATED_NEW_KEY versus
            // REG_OPENED_EXISTING_KEY.
            created = true;
        }
        id = child;
    }
    return ERROR_SUCCESS;
}

LONG SetValue(HKEY key, const std::string &name, DWORD type, const std::vector<BYTE> &bytes)
{
    // A write transaction from the start, so the resolve and the upsert see the same state as the
    // commit.
    Txn t(true);
    Opened k;
    if (LONG e = ResolveToWrite(t, key, k))
        return e;
    if (LONG e = PutValue(t.db(), k.id, name, type, bytes))
        return e;
    return t.Commit();
}

LONG CreateKey(HKEY key, const std::string &subKey, REGSAM access, PHKEY result, LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // Even when nothing has to be created, this call takes the write lock, since it may insert.
    Txn t(true);
    Opened k;
    if (LONG e = Resolve(t, key, k))
        return e;
    int64_t id = 0;
    bool created = false;
    if (LONG e = CreatePath(t, k, subKey, id, created))
        return e;
    // The commit happens before any handle exists, so no handle ever names a key that was rolled
    // back.
    if (LONG e = t.Commit())
        return e;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // The handle gets the access the caller asked for; nothing caps it by the rights of the handle
    // it came from.
    return NewHandle(id, access, t.path(), result);
}

LONG OpenKey(HKEY key, const std::string &subKey, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // A missing part gives ERROR_FILE_NOT_FOUND, and nothing is created.
    Txn t(false);
    int64_t id = 0;
    if (LONG e = ResolvePath(t, key, subKey, id))
        return e;
    return NewHandle(id, access, t.path(), result);
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES *,
                     PHKEY result, LPDWORD disposition)
{
    return CreateKey(key, Utf8FromUtf16(subKey), access, result, disposition);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES *,
                     PHKEY result, LPDWORD disposition)
{
    // A null sub-key path becomes "", which opens or creates nothing below key and names key
    // itself.
    return CreateKey(key, subKey ? subKey : "", access, result, disposition);
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    return OpenKey(key, Utf8FromUtf16(subKey), access, result);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    return OpenKey(key, subKey ? subKey : "", access, result);
}

LONG RegCloseKey(HKEY key)
{
    // Roots are not kernel handles, so closing one does nothing.
    if (IsRoot(key))
        return ERROR_SUCCESS;
    // The type check first makes RegCloseKey refuse handles that are not keys. The extra reference
    // it takes is released before the handle is closed.
    KeyObject *k = ReferenceHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!k)
        return ERROR_INVALID_HANDLE;
    ReleaseObject(k);
    return CloseHandle(reinterpret_cast<HANDLE>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    std::vector<BYTE> bytes;
    if (LONG e = QueryValue(key, Utf8FromUtf16(name), type, bytes))
        return e;
    return HandOut(bytes, data, cbData);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    std::vector<BYTE> bytes;
    // The type is always fetched, even when the caller passes null, because it decides whether the
    // data is converted.
    DWORD t = REG_NONE;
    if (LONG e = QueryValue(key, name ? name : "", &t, bytes))
        return e;
    if (type)
        *type = t;
    // Text is converted before sizing, so *cbData is the size of the UTF-8 form, not of the stored
    // UTF-16.
    return HandOut(IsText(t) ? WideBytesToAnsi(bytes) : bytes, data, cbData);
}

namespace {

// SetValueFrom - RegSetValueEx's data checked and stored; text from the A
// form (`ansi`) is stored as UTF-16.
LONG SetValueFrom(HKEY key, const std::string &name, DWORD type, const BYTE *data, DWORD cbData, bool ansi)
{
    // A null pointer is accepted only with a size of 0, and then stores an empty value.
    if (!data && cbData)
        return ERROR_INVALID_PARAMETER;
    DWORD cb = data ? cbData : 0;
    // The wide form stores the caller's bytes as given; only the A form with a text type converts
    // to UTF-16LE.
    return SetValue(key, name, type,
                    ansi && IsText(type) ? AnsiToWideBytes(data, cb) : std::vector<BYTE>(data, data + cb));
}

}  // namespace

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE *data, DWORD cbData)
{
    return SetValueFrom(key, Utf8FromUtf16(name), type, data, cbData, false);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD cbData)
{
    return SetValueFrom(key, name ? name : "", type, data, cbData, true);
}

LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG cbData)
{
    // The sub-key is opened read-only, and the handle is closed before the result is shaped.
    HKEY sub = nullptr;
    if (LONG e = RegOpenKeyExW(key, subKey, 0, KEY_READ, &sub))
        return e;
    // A local DWORD stands in for the caller's LONG size, so HandOut can work on its own type.
    DWORD size = cbData ? static_cast<DWORD>(*cbData) : 0;
    DWORD type = REG_NONE;
    LONG e = RegQueryValueExW(sub, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data), cbData ? &size : nullptr);
    RegCloseKey(sub);
    // A missing default value is turned into an empty string of one WCHAR (2 bytes). It is written
    // only when the buffer holds at least 2 bytes; with a smaller buffer the result is
    // ERROR_MORE_DATA, and with no buffer the size 2 alone is reported.
    if (e == ERROR_FILE_NOT_FOUND) {
        // A key without a default value reads as an empty string.
        e = ERROR_SUCCESS;
        size = sizeof(WCHAR);
        if (data && cbData && *cbData >= 2)
            data[0] = 0;
        else if (data)
            e = ERROR_MORE_DATA;
    }
    // When the sub-key cannot be opened, the function returns earlier and the caller's size is
    // left as it was.
    if (cbData)
        *cbData = static_cast<LONG>(size);
    return e;
}

namespace {

// NoClass - keys have no class: an empty one where the caller asked for it.
void NoClass(LPWSTR keyClass, LPDWORD cchClass)
{
    // A terminator is written only when the buffer has room for one character; the length is
    // reported as 0 whenever it is asked for.
    if (keyClass && cchClass && *cchClass)
        keyClass[0] = 0;
    if (cchClass)
        *cchClass = 0;
}

void PutFileTime(uint64_t ft, PFILETIME out)
{
    if (out) {
        // The 64-bit tick count is split into halves, for example 0x0000000100000002 into low 2
        // and high 1.
        out->dwLowDateTime = static_cast<DWORD>(ft);
        out->dwHighDateTime = static_cast<DWORD>(ft >> 32);
    }
}

/*
 * EnumAt - the `index`-th row of an enumeration query (bound to the key's id
 * and the index) with its name, column 0, handed out into `name`; `rest`
 * hands out the row's other columns and gives the result.
 */
template <class Rest>
LONG EnumAt(HKEY key, DWORD index, const char *sql, LPWSTR name, LPDWORD cchName, Rest &&rest)
{
    // Both the buffer and its size are required; there is no size-only query for names.
    if (!name || !cchName)
        return ERROR_INVALID_PARAMETER;
    Txn t(false);
    Opened k;
    if (LONG e = Resolve(t, key, k))
        return e;
    Stmt s(t.db(), sql);
    // Each call runs its own query with OFFSET index, so keys or values added or removed between
    // calls can shift what a given index returns.
    if (s.Bind(1, k.id).Bind(2, index).Step() != SQLITE_ROW)
        return ERROR_NO_MORE_ITEMS;
    std::u16string w = Utf16FromUtf8(s.Text(0));
    // The buffer needs room for a terminator: a 3-character name such as "Run" needs *cchName of
    // at least 4. When it is too small, *cchName is left unchanged.
    if (w.size() >= *cchName)
        return ERROR_MORE_DATA;
    velt::platform::CopyToWide(w, name, *cchName);
    *cchName = static_cast<DWORD>(w.size());
    // rest runs while the statement's row is still current, so it reads the other columns of the
    // same row.
    return rest(s);
}

}  // namespace

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPWSTR keyClass, LPDWORD cchClass,
                   PFILETIME lastWriteTime)
{
    // ORDER BY name COLLATE NOCASE sorts sub-keys in ASCII-case-insensitive order, regardless of
    // the case they were stored with.
    return EnumAt(key, index,
                  "SELECT name, written FROM keys WHERE parent = ? ORDER BY name COLLATE NOCASE LIMIT 1 OFFSET ?",
                  name, cchName, [&](Stmt &s) {
                      NoClass(keyClass, cchClass);
                      PutFileTime(static_cast<uint64_t>(s.Int(1)), lastWriteTime);
                      return ERROR_SUCCESS;
                  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD cbData)
{
    // The rowid order is the creation order, and because PutValue's upsert keeps the rowid, a
    // replaced value keeps its index.
    return EnumAt(key, index, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?", name,
                  cchName, [&](Stmt &s) {
                      if (type)
                          *type = static_cast<DWORD>(s.Int(1));
                      return HandOut(s.Blob(2), data, cbData);
                  });
}

namespace {

LONG DeleteKey(HKEY key, const std::string &subKey)
{
    Txn t(true);
    int64_t id = 0;
    if (LONG e = ResolvePath(t, key, subKey, id))
        return e;
    Stmt kids(t.db(), "SELECT 1 FROM keys WHERE parent = ?");
    // Ids 1..7 are the roots and are refused before the child check runs. An empty subKey resolves
    // to the handle's own key, so a non-root key can delete itself.
    if (id <= 7 || kids.Bind(1, id).Step() == SQLITE_ROW)
        return ERROR_ACCESS_DENIED;  // a root, or a key with sub-keys
    Stmt dv(t.db(), "DELETE FROM vals WHERE key = ?");
    Stmt dk(t.db(), "DELETE FROM keys WHERE id = ?");
    // The values go first and the key row second, both in this one transaction, so a failure
    // between them is rolled back by the Txn.
    int rc = dv.Bind(1, id).Step();
    if (rc == SQLITE_DONE)
        rc = dk.Bind(1, id).Step();
    if (rc != SQLITE_DONE)
        return ErrorOf(rc);
    // Handles still open on the deleted key get ERROR_KEY_DELETED from Resolve from then on.
    return t.Commit();
}

}  // namespace

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    // A null path is refused here; the empty string, which names the handle's own key, is not.
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(key, Utf8FromUtf16(subKey));
}

// The view and reserved arguments are dropped, and the call goes through RegDeleteKeyW unchanged.
LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM, DWORD) { return RegDeleteKeyW(key, subKey); }

LONG RegDeleteValueW(HKEY key, LPCWSTR name)
{
    Txn t(true);
    Opened k;
    if (LONG e = ResolveToWrite(t, key, k))
        return e;
    Stmt s(t.db(), "DELETE FROM vals WHERE key = ? AND name = ?");
    int rc = s.Bind(1, k.id).Bind(2, Utf8FromUtf16(name)).Step();
    if (rc != SQLITE_DONE)
        return ErrorOf(rc);
    // sqlite3_changes counts the rows of the last DELETE. Zero means no such value, and returning
    // here lets the Txn roll back without stamping the key.
    if (sqlite3_changes(t.db()) == 0)
        return ERROR_FILE_NOT_FOUND;
    MarkWritten(t.db(), k.id);
    return t.Commit();
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD cbSecurityDescriptor, PFILETIME lastWriteTime)
{
    Txn t(false);
    Opened k;
    if (LONG e = Resolve(t, key, k))
        return e;
    // Every counter starts at 0, so a key without sub-keys or values reports zeros throughout.
    DWORD nKeys = 0, longestKey = 0, nVals = 0, longestName = 0, longestData = 0;
    Stmt ks(t.db(), "SELECT name FROM keys WHERE parent = ?");
    ks.Bind(1, k.id);
    while (ks.Step() == SQLITE_ROW) {
        ++nKeys;
        // Name lengths are counted in UTF-16 units, without a terminator, matching what
        // RegEnumKeyExW reports.
        longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(Utf16FromUtf8(ks.Text(0)).size()));
    }
    // length() of a blob is its size in bytes, so maxValueLen is the largest stored size (UTF-16
    // bytes for text).
    Stmt vs(t.db(), "SELECT name, length(data) FROM vals WHERE key = ?");
    vs.Bind(1, k.id);
    while (vs.Step() == SQLITE_ROW) {
        ++nVals;
        longestName = std::max<DWORD>(longestName, static_cast<DWORD>(Utf16FromUtf8(vs.Text(0)).size()));
        longestData = std::max<DWORD>(longestData, static_cast<DWORD>(vs.Int(1)));
    }
    Stmt ws(t.db(), "SELECT written FROM keys WHERE id = ?");
    // If no row is found, the time reported is 0.
    uint64_t written = ws.Bind(1, k.id).Step() == SQLITE_ROW ? static_cast<uint64_t>(ws.Int(0)) : 0;
    NoClass(keyClass, cchClass);
    if (subKeys)
        *subKeys = nKeys;
    if (maxSubKeyLen)
        *maxSubKeyLen = longestKey;
    if (maxClassLen)
        *maxClassLen = 0;
    if (values)
        *values = nVals;
    if (maxValueNameLen)
        *maxValueNameLen = longestName;
    if (maxValueLen)
        *maxValueLen = longestData;
    if (cbSecurityDescriptor)
        *cbSecurityDescriptor = 0;
    PutFileTime(written, lastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // A null or empty computer name means the local registry.
    if (machine && *machine)
        return ERROR_BAD_NETPATH;
    // Only a predefined root may be connected, and the result is that same root value, which needs
    // no closing.
    if (!IsRoot(key))
        return ERROR_INVALID_HANDLE;
    *result = key;
    return ERROR_SUCCESS;
}

LONG RegNotifyChangeKeyValue(HKEY, BOOL, DWORD, HANDLE, BOOL) { return ERROR_CALL_NOT_IMPLEMENTED; }

// RegWriteAll - one write transaction for the whole list; the first failure
// rolls all of it back (Txn's destructor).
LONG velt::platform::RegWriteAll(const std::vector<RegistryWrite> &writes, size_t *failed)
{
    // One write transaction covers the whole list, so a failure at any index leaves none of the
    // earlier writes in the file.
    Txn t(true);
    // An open or BEGIN failure is reported without an index, since no write was tried.
    if (t.error())
        return t.error();
    for (size_t i = 0; i < writes.size(); ++i) {
        const RegistryWrite &w = writes[i];
        Opened root;
        int64_t id = 0;
        bool created = false;
        // Only predefined roots are accepted here. Roots carry both rights, so CreatePath may
        // create every missing part.
        LONG e = IsRoot(w.root) ? Resolve(t, w.root, root) : LONG(ERROR_INVALID_HANDLE);
        if (e == ERROR_SUCCESS)
            e = CreatePath(t, root, w.path, id, created);
        // A later write of the same key and value name within the list replaces an earlier one,
        // through PutValue's upsert.
        if (e == ERROR_SUCCESS && w.hasValue)
            e = PutValue(t.db(), id, w.name, w.type, w.data);
        // *failed is set only for a failing write; it is not set when the final commit fails.
        if (e != ERROR_SUCCESS) {
            if (failed)
                *failed = i;
            return e;
        }
    }
    return t.Commit();
}
