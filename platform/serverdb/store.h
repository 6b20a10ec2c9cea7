// store.h - the server database's storage: named settings and table rows in
// one SQLite file under the machine root.
//
// One Store is one connection. Several Stores, in one process or in several,
// may use the same file at once: SQLite serialises the writers (WAL journal,
// busy wait) and every read sees a committed state.
//
// Settings are named values. SetSetting only records a pending value on this
// connection; SaveSettings writes every pending value in one transaction, so
// another connection sees all of them or none. GetSetting sees this
// connection's own pending values first.
//
// Table rows are entity-attribute-value records: an object has a numeric
// identifier, the name of its table and a list of named columns. Any table
// name is valid; a table exists as long as it has rows. NewObjectId hands out
// an identifier before the row is stored (identifiers are never reused, across
// every table, except those of a unit of work that was rolled back). ReadTable returns a snapshot of a table's rows.
//
// Names of settings, tables and columns compare without regard to ASCII case.
// Values keep their variant type number and are stored losslessly (text as
// UTF-16). A new database file is created with every setting of
// SeedSettings() at its default value.
//
// Failures never throw: each operation returns a DbResult with an HRESULT
// and, on failure, a description. Every operation may be called from any
// thread; the connection serialises its callers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/wintypes.h"

struct sqlite3;

namespace velt::serverdb {

// Variant type numbers that the store keeps (a VARIANT's vt).
enum : uint16_t {
    kVtEmpty = 0,
    kVtNull = 1,
    kVtI2 = 2,
    kVtI4 = 3,
    kVtBstr = 8,
    kVtBool = 11,
    kVtI1 = 16,
    kVtUi1 = 17,
    kVtUi2 = 18,
    kVtUi4 = 19,
    kVtI8 = 20,
    kVtUi8 = 21,
    kVtInt = 22,
    kVtUint = 23,
};

// DbValue - one stored value: its variant type, the number (integer types)
// or the text (kVtBstr). Empty and null carry neither.
struct DbValue {
    uint16_t vt = kVtEmpty;
    int64_t number = 0;
    std::u16string text;

    static DbValue Integer(int32_t v) { return DbValue{kVtI4, v, {}}; }
    static DbValue Text(std::u16string s) { return DbValue{kVtBstr, 0, std::move(s)}; }
    bool operator==(const DbValue &) const = default;
};

// IsStorableType - true for the variant types a DbValue may carry.
bool IsStorableType(uint16_t vt);

// DbColumn, DbRecord - one row of a table: identifier, table, columns in the
// order they were first set.
struct DbColumn {
    std::u16string name;
    DbValue value;
};
struct DbRecord {
    int64_t id = 0;
    std::u16string table;
    std::vector<DbColumn> columns;
};

// DbResult - the outcome of a store operation.
struct DbResult {
    HRESULT hr = S_OK;
    std::string message;  // empty on success

    bool ok() const { return SUCCEEDED(hr); }
};

// SeedSetting - a setting that a new database holds from the start.
struct SeedSetting {
    const char16_t *name;
    DbValue value;
};
// SeedSettings - the settings a new database is created with.
const std::vector<SeedSetting> &SeedSettings();

// DatabasePath - the database file: <machine root>/serverdb/veltdb.sqlite.
std::string DatabasePath();

class Store {
public:
    // Open - opens the database file, creating and seeding it when it is new.
    // Returns null on failure with the reason in *result.
    static std::unique_ptr<Store> Open(DbResult *result);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // GetSetting - the value of a setting: this connection's pending value,
    // else the stored one. A setting that does not exist fails with
    // E_INVALIDARG.
    DbResult GetSetting(const std::u16string &name, DbValue *out);
    // SetSetting - records a pending value (E_INVALIDARG for a type the
    // store cannot keep). Nothing is written until SaveSettings.
    DbResult SetSetting(const std::u16string &name, const DbValue &value);
    // SaveSettings - writes every pending value in one transaction. Either
    // way the pending set is empty afterwards: a failed save leaves the
    // stored values as they were, and this connection reads them again.
    DbResult SaveSettings();
    // BeginWork / CommitWork / RollbackWork - a unit of work: every
    // operation of this connection from BeginWork on (settings saves,
    // identifiers, rows put and deleted) is stored by CommitWork at once, or
    // not at all by RollbackWork (or a failed CommitWork). The write lock is
    // held from BeginWork to the end, so other connections wait meanwhile;
    // every caller of this connection takes part, so one owner should use
    // it for the time. Identifiers reserved in a unit that is rolled back
    // may be handed out again. BeginWork fails with E_UNEXPECTED while a
    // unit is open, CommitWork when none is.
    DbResult BeginWork();
    DbResult CommitWork();
    void RollbackWork();
    // DiscardPending - forgets the pending values.
    void DiscardPending();

    // NewObjectId - reserves a new row identifier.
    DbResult NewObjectId(int64_t *id);
    // ReadTable - every row of the table, in the order of their identifiers,
    // read in one transaction (a snapshot).
    DbResult ReadTable(const std::u16string &table, std::vector<DbRecord> *rows);
    // PutRecord - stores the row under its identifier and table in one
    // transaction, replacing what was stored under that identifier.
    DbResult PutRecord(const DbRecord &record);
    // DeleteRecord - removes the row with the identifier; *found tells
    // whether there was one.
    DbResult DeleteRecord(int64_t id, bool *found);

private:
    explicit Store(sqlite3 *db);
    DbResult Fail(const char *what);

    struct NoCaseLess {
        bool operator()(const std::u16string &a, const std::u16string &b) const;
    };

    std::mutex mutex_;  // serialises the callers of this connection
    sqlite3 *db_;
    std::map<std::u16string, DbValue, NoCaseLess> pending_;
};

}  // namespace velt::serverdb
