// zqstoreex_sqlite.cpp - the store client over SQLite files.
#include "platform/storeclient/zqstoreex_sqlite.h"

#include "platform/files/text_convert.h"
#include "platform/sqlite/sqlite_setup.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The size limit of 1 MiB keeps the casts of header and record sizes to int valid in Change and
// create.
constexpr DWORD kMaxBlock = 1u << 20;  // header and record sizes are small
// Serves both as each connection's busy wait and as the deadline of the file set-up.
constexpr int kBusyMs = 10000;

// The store table holds one row describing the file and its header. records uses AUTOINCREMENT, so
// an index is never handed out again after its record is removed, and new records always sort
// after any walk position.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS store(fixed INTEGER NOT NULL, headersize INTEGER NOT NULL,"
    " recordsize INTEGER NOT NULL, database TEXT NOT NULL, header BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS records(idx INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);";

// Statement - one prepared statement, finalised at the end of its scope.
class Statement {
public:
    // When preparing fails, stmt_ stays null, and operator bool reports that. Finalising a null
    // statement is a no-op in SQLite.
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

sqlite3 *OpenFile(const std::string &path, int flags)
{
    sqlite3 *db = nullptr;
    // With NOMUTEX, SQLite does not serialise calls on this connection; every use here happens
    // under lock_. A failed open may still return a handle, which must be closed.
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyMs);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);  // a change survives a crash
    return db;
}

// Describes - whether the open file is a store of these sizes and value.
bool Describes(sqlite3 *db, DWORD fixed, DWORD headerSize, DWORD recordSize)
{
    // Returns false when the query cannot be prepared (for example, when the file has no store
    // table or is not a database), when the table has no row, or when any of the three values
    // differs. A file made with record size 16 and opened by a session expecting 17 gives false.
    Statement s(db, "SELECT fixed, headersize, recordsize FROM store");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW)
        return false;
    return static_cast<DWORD>(sqlite3_column_int64(s.get(), 0)) == fixed &&
           static_cast<DWORD>(sqlite3_column_int64(s.get(), 1)) == headerSize &&
           static_cast<DWORD>(sqlite3_column_int64(s.get(), 2)) == recordSize;
}

// Change - run one statement that changes one row; true when it did.
bool Change(sqlite3 *db, const char *sql, const void *blob, DWORD size, long long index)
{
    // The blob, when given, binds to parameter 1 and the index to the next parameter. The call
    // succeeds only if the statement finished and changed exactly one row, so a missing index
    // gives false.
    Statement s(db, sql);
    if (!s)
        return false;
    int n = 1;
    if (blob)
        sqlite3_bind_blob(s.get(), n++, blob, static_cast<int>(size), SQLITE_TRANSIENT);
    if (index >= 0)
        sqlite3_bind_int64(s.get(), n, index);
    return sqlite3_step(s.get()) == SQLITE_DONE && sqlite3_changes(db) == 1;
}

}  // namespace

zqstoreex_c::~zqstoreex_c()
{
    // Closes the file of every thread's session.
    std::lock_guard<std::mutex> g(lock_);
    for (auto &entry : sessions_)
        CloseSession(entry.second);
}

void zqstoreex_c::CloseSession(Session &s)
{
    // The sizes and fixed value are kept, so a closed session can open or create again without a
    // new initialise.
    if (s.db)
        sqlite3_close(s.db);
    s.db = nullptr;
    s.walkedTo = 0;
}

zqstoreex_c::Session *zqstoreex_c::Mine()
{
    // Sessions are keyed by thread, so each thread has its own file handle and walk position.
    // Every caller holds lock_.
    auto it = sessions_.find(std::this_thread::get_id());
    return it == sessions_.end() ? nullptr : &it->second;
}

zqstoreex_c::Session *zqstoreex_c::OpenMine()
{
    // Null unless this thread has a session whose file is open.
    Session *s = Mine();
    return s && s->db ? s : nullptr;
}

int zqstoreex_c::initialise(DWORD headerSize, DWORD recordSize, DWORD fixed, DWORD, DWORD)
{
    std::lock_guard<std::mutex> g(lock_);
    // Any earlier session of this thread is closed and dropped first, so a failed initialise
    // leaves the thread with no session at all.
    if (Session *old = Mine()) {
        CloseSession(*old);
        sessions_.erase(std::this_thread::get_id());
    }
    // A header size of 0 is allowed. The record size must be 1 to kMaxBlock.
    if (headerSize > kMaxBlock || recordSize == 0 || recordSize > kMaxBlock)
        return 0;
    Session s;
    s.headerSize = headerSize;
    s.recordSize = recordSize;
    s.fixed = fixed;
    sessions_[std::this_thread::get_id()] = s;
    return 1;
}

// create - a new store file with a zeroed header; it stays open.
int zqstoreex_c::create(const char *path, const char *database, int, DWORD fixed)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = Mine();
    // Refuses when this thread has no session, already has a file open, or passes a fixed value
    // different from initialise, and also when the path already exists.
    if (!s || s->db || !path || fixed != s->fixed)
        return 0;
    std::string native = velt::platform::NativePath(path);
    std::error_code ec;
    if (std::filesystem::exists(native, ec))
        return 0;
    std::filesystem::path folder = std::filesystem::path(native).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    sqlite3 *db = OpenFile(native, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db)
        return 0;
    std::vector<unsigned char> header(s->headerSize, 0);
    const std::string name = database ? database : "";
    int rc = velt::platform::SetUpSqliteFile(db, kBusyMs, [&](sqlite3 *h) {
        // BEGIN IMMEDIATE takes the write lock before the schema is written. COMMIT or ROLLBACK at
        // the end means no transaction is left open, as SetUpSqliteFile requires.
        int r = sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (r != SQLITE_OK)
            return r;
        r = sqlite3_exec(h, kSchema, nullptr, nullptr, nullptr);
        // Prepared after kSchema has run, because preparing needs the store table to exist. NOT
        // EXISTS stops a second description row from being added when another creator got there
        // first.
        Statement ins(h, "INSERT INTO store(fixed, headersize, recordsize, database, header)"
                         " SELECT ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM store)");
        if (r == SQLITE_OK && ins) {
            sqlite3_bind_int64(ins.get(), 1, s->fixed);
            sqlite3_bind_int64(ins.get(), 2, s->headerSize);
            sqlite3_bind_int64(ins.get(), 3, s->recordSize);
            sqlite3_bind_text(ins.get(), 4, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(ins.get(), 5, header.data(), static_cast<int>(header.size()), SQLITE_TRANSIENT);
            r = sqlite3_step(ins.get()) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        } else if (r == SQLITE_OK) {
            r = SQLITE_ERROR;
        }
        sqlite3_exec(h, r == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        return r;
    });
    // A description row written by another creator with other sizes or another fixed value makes
    // create fail and close the file.
    if (rc != SQLITE_OK || !Describes(db, s->fixed, s->headerSize, s->recordSize)) {
        sqlite3_close(db);
        return 0;
    }
    s->db = db;
    s->walkedTo = 0;
    return 1;
}

int zqstoreex_c::open(const char *path, int, DWORD fixed)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = Mine();
    if (!s || s->db || !path || fixed != s->fixed)
        return 0;
    // The file is opened without SQLITE_OPEN_CREATE, so a missing path fails rather than creating
    // a new file.
    sqlite3 *db = OpenFile(velt::platform::NativePath(path), SQLITE_OPEN_READWRITE);
    if (!db || !Describes(db, s->fixed, s->headerSize, s->recordSize)) {
        sqlite3_close(db);
        return 0;
    }
    s->db = db;
    s->walkedTo = 0;
    return 1;
}

void zqstoreex_c::rewind()
{
    std::lock_guard<std::mutex> g(lock_);
    // Only this thread's position is reset; without a session, nothing happens.
    if (Session *s = Mine())
        s->walkedTo = 0;
}

int zqstoreex_c::next(void *record, int)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = OpenMine();
    if (!s || !record)
        return -1;
    // Takes the smallest index above walkedTo, so removals and appends during a walk do not
    // disturb it. For example, when walked to 2 and record 3 is removed, the walk goes on to 4.
    Statement q(s->db, "SELECT idx, data FROM records WHERE idx > ? ORDER BY idx LIMIT 1");
    if (!q)
        return -1;
    sqlite3_bind_int64(q.get(), 1, s->walkedTo);
    if (sqlite3_step(q.get()) != SQLITE_ROW)
        return -1;
    long long index = sqlite3_column_int64(q.get(), 0);
    const void *data = sqlite3_column_blob(q.get(), 1);
    DWORD size = static_cast<DWORD>(sqlite3_column_bytes(q.get(), 1));
    // The record is zeroed first and then receives at most recordSize bytes; a shorter stored blob
    // leaves a zero tail.
    std::memset(record, 0, s->recordSize);
    if (data)
        std::memcpy(record, data, size < s->recordSize ? size : s->recordSize);
    s->walkedTo = index;
    // An index above the int range returns -1, like the end of the walk, although walkedTo has
    // already moved past it.
    return index > 0x7FFFFFFF ? -1 : static_cast<int>(index);
}

int zqstoreex_c::append(const void *record, int)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = OpenMine();
    // Stores exactly recordSize bytes taken from record.
    return s && record && Change(s->db, "INSERT INTO records(data) VALUES (?)", record, s->recordSize, -1) ? 1 : 0;
}

int zqstoreex_c::remove(int index)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = OpenMine();
    // A negative index is refused before any SQL runs.
    return s && index >= 0 && Change(s->db, "DELETE FROM records WHERE idx = ?", nullptr, 0, index) ? 1 : 0;
}

int zqstoreex_c::update(const void *record, int index, int, int)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = OpenMine();
    return s && record && index >= 0 &&
                   Change(s->db, "UPDATE records SET data = ? WHERE idx = ?", record, s->recordSize, index)
               ? 1
               : 0;
}

int zqstoreex_c::writeheader(const void *header)
{
    std::lock_guard<std::mutex> g(lock_);
    Session *s = OpenMine();
    // Overwrites the header of the single description row; Change requires that exactly one row
    // changed.
    return s && header && Change(s->db, "UPDATE store SET header = ?", header, s->headerSize, -1) ? 1 : 0;
}

void zqstoreex_c::close()
{
    std::lock_guard<std::mutex> g(lock_);
    // Closes the file but keeps the session, so open or create can follow without a new
    // initialise.
    if (Session *s = Mine())
        CloseSession(*s);
}
