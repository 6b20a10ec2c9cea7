// store.cpp - the server database's SQLite storage (see store.h).
#include "platform/serverdb/store.h"

#include "platform/sqlite/sqlite_setup.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/core/paths.h"
#include "platform/security/private_files.h"

namespace velt::serverdb {

namespace {

// Version of the file layout below, kept in PRAGMA user_version. A file of a
// newer version is refused rather than misread.
constexpr int kSchemaVersion = 1;

// The layout. Names compare without regard to ASCII case (COLLATE NOCASE).
// cols.pos keeps the order in which a row's columns were first set.
// counters holds the last identifier handed out; identifiers are never
// reused, so a reserved but unsaved row can never collide with another.
constexpr const char *kSchema =
    "CREATE TABLE settings(name TEXT PRIMARY KEY COLLATE NOCASE, vt INTEGER NOT NULL, value);"
    "CREATE TABLE objects(id INTEGER PRIMARY KEY, tbl TEXT NOT NULL COLLATE NOCASE);"
    "CREATE INDEX objects_by_table ON objects(tbl, id);"
    "CREATE TABLE cols(id INTEGER NOT NULL, pos INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " vt INTEGER NOT NULL, value, PRIMARY KEY(id, name)) WITHOUT ROWID;"
    "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO counters VALUES('ObjectID', 0);";

// How long a connection waits for another one's write lock before it gives
// up with ERROR_BUSY.
constexpr int kBusyTimeoutMs = 30000;

// HresultOf - the HRESULT for an SQLite result code.
HRESULT HresultOf(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    case SQLITE_NOMEM:
        return E_OUTOFMEMORY;
    case SQLITE_FULL:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case SQLITE_CANTOPEN:
        return HRESULT_FROM_WIN32(ERROR_CANTOPEN);
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return E_ACCESSDENIED;
    default:
        return E_FAIL;
    }
}

// Narrow - a name for a message: ASCII as it stands, anything else as '?'.
std::string Narrow(const std::u16string &s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Statement - one prepared statement, finalized on scope exit.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool prepared() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }

    void BindName(int i, const std::u16string &s)
    {
        sqlite3_bind_text16(stmt_, i, s.data(), static_cast<int>(s.size() * sizeof(char16_t)),
                            SQLITE_TRANSIENT);
    }
    void BindInt(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // BindValue - binds vt at i and the value at i + 1.
    void BindValue(int i, const DbValue &v)
    {
        sqlite3_bind_int(stmt_, i, v.vt);
        if (v.vt == kVtBstr)
            sqlite3_bind_blob(stmt_, i + 1, v.text.data(),
                              static_cast<int>(v.text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        else if (v.vt == kVtEmpty || v.vt == kVtNull)
            sqlite3_bind_null(stmt_, i + 1);
        else
            sqlite3_bind_int64(stmt_, i + 1, v.number);
    }

    // Step - SQLITE_ROW, SQLITE_DONE or an error code (kept in rc()).
    int Step() { return rc_ = sqlite3_step(stmt_); }

    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::u16string Name(int col)
    {
        auto p = static_cast<const char16_t *>(sqlite3_column_text16(stmt_, col));
        int bytes = sqlite3_column_bytes16(stmt_, col);
        return p ? std::u16string(p, static_cast<size_t>(bytes) / sizeof(char16_t)) : std::u16string();
    }
    // Value - the value stored as vt at col and the value at col + 1.
    DbValue Value(int col)
    {
        DbValue v;
        v.vt = static_cast<uint16_t>(sqlite3_column_int(stmt_, col));
        if (v.vt == kVtBstr) {
            auto p = static_cast<const char *>(sqlite3_column_blob(stmt_, col + 1));
            size_t bytes = static_cast<size_t>(sqlite3_column_bytes(stmt_, col + 1));
            v.text.resize(bytes / sizeof(char16_t));
            if (p && !v.text.empty())
                std::memcpy(v.text.data(), p, v.text.size() * sizeof(char16_t));
        } else if (v.vt != kVtEmpty && v.vt != kVtNull) {
            v.number = sqlite3_column_int64(stmt_, col + 1);
        }
        return v;
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
    int rc_;
};

// Transaction - BEGIN IMMEDIATE (the write lock is taken at the start, so two
// writers never deadlock on an upgrade); rolled back unless committed. Inside
// a unit of work (Store::BeginWork) it is a savepoint instead: a failing
// operation undoes only its own part, and the unit decides about the rest.
class Transaction {
public:
    explicit Transaction(sqlite3 *db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0)
    {
        rc_ = sqlite3_exec(db_, nested_ ? "SAVEPOINT operation" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        open_ = rc_ == SQLITE_OK;
    }
    ~Transaction()
    {
        if (open_)
            sqlite3_exec(db_, nested_ ? "ROLLBACK TO operation; RELEASE operation" : "ROLLBACK", nullptr, nullptr,
                         nullptr);
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool begun() const { return open_; }
    int rc() const { return rc_; }
    int Commit()
    {
        rc_ = sqlite3_exec(db_, nested_ ? "RELEASE operation" : "COMMIT", nullptr, nullptr, nullptr);
        if (rc_ == SQLITE_OK)
            open_ = false;
        return rc_;
    }

private:
    sqlite3 *db_;
    bool nested_;
    int rc_;
    bool open_;
};

// Error - a failed DbResult for a database error.
DbResult Error(sqlite3 *db, int rc, const char *what)
{
    return DbResult{HresultOf(rc), std::string("server database: ") + what + ": " +
                                       (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))};
}

// CreateOrCheckSchema - makes the tables of a new file and seeds its
// settings; accepts a file already at kSchemaVersion. One transaction, so two
// processes that open a new file at once create it once.
DbResult CreateOrCheckSchema(sqlite3 *db)
{
    Transaction tx(db);
    if (!tx.begun())
        return Error(db, tx.rc(), "begin");
    int version = 0;
    {
        Statement st(db, "PRAGMA user_version");
        if (st.Step() != SQLITE_ROW)
            return Error(db, st.rc(), "read version");
        version = static_cast<int>(st.Int(0));
    }
    if (version == kSchemaVersion)
        return {};
    if (version != 0)
        return DbResult{HRESULT_FROM_WIN32(ERROR_DATABASE_DOES_NOT_EXIST),
                        "server database: unknown file version " + std::to_string(version)};

    int rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return Error(db, rc, "create tables");
    for (const SeedSetting &seed : SeedSettings()) {
        Statement st(db, "INSERT INTO settings(name, vt, value) VALUES(?, ?, ?)");
        st.BindName(1, seed.name);
        st.BindValue(2, seed.value);
        if (st.Step() != SQLITE_DONE)
            return Error(db, st.rc(), "seed settings");
    }
    rc = sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(),
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK || (rc = tx.Commit()) != SQLITE_OK)
        return Error(db, rc, "create tables");
    return {};
}

}  // namespace

bool IsStorableType(uint16_t vt)
{
    switch (vt) {
    case kVtEmpty: case kVtNull: case kVtI2: case kVtI4: case kVtBstr: case kVtBool:
    case kVtI1: case kVtUi1: case kVtUi2: case kVtUi4: case kVtI8: case kVtUi8:
    case kVtInt: case kVtUint:
        return true;
    default:
        return false;
    }
}

std::string DatabasePath()
{
    return platform::MachineRoot() + "/serverdb/veltdb.sqlite";
}

bool Store::NoCaseLess::operator()(const std::u16string &a, const std::u16string &b) const
{
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Store::Open - open (create, seed) the machine's database file.
std::unique_ptr<Store> Store::Open(DbResult *result)
{
    DbResult local;
    DbResult &res = result ? *result : local;
    std::string path = DatabasePath();
    platform::MakePrivateFolder(std::filesystem::path(path).parent_path().string());
    platform::PreparePrivateFile(path);

    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        res = Error(db, rc, "open");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = velt::platform::SetUpSqliteFile(db, kBusyTimeoutMs, [&res](sqlite3 *d) {
        res = CreateOrCheckSchema(d);
        return res.ok() ? SQLITE_OK : res.hr == HRESULT_FROM_WIN32(ERROR_BUSY) ? SQLITE_BUSY : SQLITE_ERROR;
    });
    if (rc != SQLITE_OK && res.ok())
        res = Error(db, rc, "set up");
    if (!res.ok()) {
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<Store>(new Store(db));
}

Store::Store(sqlite3 *db) : db_(db) {}

Store::~Store() { sqlite3_close(db_); }

DbResult Store::Fail(const char *what) { return Error(db_, sqlite3_errcode(db_), what); }

// Store::GetSetting - pending value first, then the stored one.
DbResult Store::GetSetting(const std::u16string &name, DbValue *out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(name);
    if (it != pending_.end()) {
        *out = it->second;
        return {};
    }
    Statement st(db_, "SELECT vt, value FROM settings WHERE name = ?");
    st.BindName(1, name);
    int rc = st.Step();
    if (rc == SQLITE_ROW) {
        *out = st.Value(0);
        return {};
    }
    if (rc == SQLITE_DONE)
        return DbResult{E_INVALIDARG, "server database: no setting named " + Narrow(name)};
    return Fail("read setting");
}

DbResult Store::SetSetting(const std::u16string &name, const DbValue &value)
{
    if (name.empty() || !IsStorableType(value.vt))
        return DbResult{E_INVALIDARG, "server database: cannot store setting " + Narrow(name)};
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert_or_assign(name, value);
    return {};
}

// Store::SaveSettings - every pending value in one transaction.
DbResult Store::SaveSettings()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty())
        return {};
    // The pending values are dropped whatever happens: a failed save must
    // not surface later through another, unrelated Save on this connection.
    auto pending = std::move(pending_);
    pending_.clear();
    Transaction tx(db_);
    if (!tx.begun())
        return Error(db_, tx.rc(), "save settings");
    for (const auto &[name, value] : pending) {
        Statement st(db_, "INSERT OR REPLACE INTO settings(name, vt, value) VALUES(?, ?, ?)");
        st.BindName(1, name);
        st.BindValue(2, value);
        if (st.Step() != SQLITE_DONE)
            return Fail("save settings");
    }
    if (tx.Commit() != SQLITE_OK)
        return Fail("save settings");
    return {};
}

DbResult Store::BeginWork()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sqlite3_get_autocommit(db_) == 0)
        return DbResult{E_UNEXPECTED, "server database: a unit of work is open already"};
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? DbResult{} : Error(db_, rc, "begin work");
}

DbResult Store::CommitWork()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sqlite3_get_autocommit(db_) != 0)
        return DbResult{E_UNEXPECTED, "server database: no unit of work is open"};
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return {};
    DbResult failed = Error(db_, rc, "commit work");
    // A commit that failed leaves nothing half-done behind.
    if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return failed;
}

void Store::RollbackWork()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::DiscardPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

DbResult Store::NewObjectId(int64_t *id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // One statement: the increment and the read are atomic across processes.
    Statement st(db_, "UPDATE counters SET value = value + 1 WHERE name = 'ObjectID' RETURNING value");
    if (st.Step() != SQLITE_ROW)
        return Fail("new record");
    *id = st.Int(0);
    if (st.Step() != SQLITE_DONE)
        return Fail("new record");
    return {};
}

// Store::ReadTable - one SELECT, so the rows form one consistent snapshot.
DbResult Store::ReadTable(const std::u16string &table, std::vector<DbRecord> *rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rows->clear();
    Statement st(db_,
                 "SELECT o.id, c.name, c.vt, c.value FROM objects o LEFT JOIN cols c ON c.id = o.id"
                 " WHERE o.tbl = ? ORDER BY o.id, c.pos");
    st.BindName(1, table);
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        int64_t id = st.Int(0);
        if (rows->empty() || rows->back().id != id)
            rows->push_back(DbRecord{id, table, {}});
        if (!st.IsNull(1))
            rows->back().columns.push_back(DbColumn{st.Name(1), st.Value(2)});
    }
    if (rc != SQLITE_DONE) {
        rows->clear();
        return Fail("open table");
    }
    return {};
}

// Store::PutRecord - replace the row under its identifier.
DbResult Store::PutRecord(const DbRecord &record)
{
    if (record.id <= 0 || record.table.empty())
        return DbResult{E_INVALIDARG, "server database: a record needs an identifier and a table"};
    for (const DbColumn &col : record.columns)
        if (col.name.empty() || !IsStorableType(col.value.vt))
            return DbResult{E_INVALIDARG, "server database: cannot store column " + Narrow(col.name)};

    std::lock_guard<std::mutex> lock(mutex_);
    Transaction tx(db_);
    if (!tx.begun())
        return Error(db_, tx.rc(), "add record");
    {
        Statement st(db_, "INSERT OR REPLACE INTO objects(id, tbl) VALUES(?, ?)");
        st.BindInt(1, record.id);
        st.BindName(2, record.table);
        if (st.Step() != SQLITE_DONE)
            return Fail("add record");
    }
    {
        Statement st(db_, "DELETE FROM cols WHERE id = ?");
        st.BindInt(1, record.id);
        if (st.Step() != SQLITE_DONE)
            return Fail("add record");
    }
    int64_t pos = 0;
    for (const DbColumn &col : record.columns) {
        Statement st(db_, "INSERT OR REPLACE INTO cols(id, pos, name, vt, value) VALUES(?, ?, ?, ?, ?)");
        st.BindInt(1, record.id);
        st.BindInt(2, pos++);
        st.BindName(3, col.name);
        st.BindValue(4, col.value);
        if (st.Step() != SQLITE_DONE)
            return Fail("add record");
    }
    if (tx.Commit() != SQLITE_OK)
        return Fail("add record");
    return {};
}

DbResult Store::DeleteRecord(int64_t id, bool *found)
{
    std::lock_guard<std::mutex> lock(mutex_);
    *found = false;
    Transaction tx(db_);
    if (!tx.begun())
        return Error(db_, tx.rc(), "delete record");
    {
        Statement st(db_, "DELETE FROM cols WHERE id = ?");
        st.BindInt(1, id);
        if (st.Step() != SQLITE_DONE)
            return Fail("delete record");
    }
    {
        Statement st(db_, "DELETE FROM objects WHERE id = ?");
        st.BindInt(1, id);
        if (st.Step() != SQLITE_DONE)
            return Fail("delete record");
        *found = sqlite3_changes(db_) > 0;
    }
    if (tx.Commit() != SQLITE_OK)
        return Fail("delete record");
    return {};
}

}  // namespace velt::serverdb
