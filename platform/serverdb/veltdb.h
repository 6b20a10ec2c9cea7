// veltdb.h - the server database's COM interfaces and its class "veltdb".
//
// The server database keeps the server's named settings and its tables. One
// object of the class (made by CoCreateInstance once RegisterServer has run)
// is one connection; it answers for IVeltDb, IVeltDbSettings, IVeltDbTables
// and IVeltDbTransactions. Storage is store.h: one SQLite file under the
// machine root, shared by every connection of every process.
//
// Every method returns an HRESULT and throws nothing:
//   - a call other than Open or Close on a connection that is not open fails
//     with E_HANDLE; null out pointers give E_POINTER;
//   - values are VARIANTs of the integer types or VT_BSTR (also VT_EMPTY and
//     VT_NULL); any other type gives DISP_E_TYPEMISMATCH;
//   - storage failures give the HRESULT of store.h (ERROR_BUSY when another
//     connection held the file too long, E_FAIL for the rest).
// A connection may be used from several threads at once. A row or a row
// enumerator belongs to one thread at a time.
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// IVeltDb - opening and closing the connection.
struct IVeltDb : IUnknown {
    static constexpr IID iid{0xF4311EE0, 0x9BFB, 0x4156, {0x8F, 0x39, 0xFE, 0xCE, 0x54, 0x8A, 0x19, 0x96}};

    // Open - opens the machine's database (created and seeded when new). The
    // mode is accepted and not used (callers pass 0 or 4); the name must be
    // empty or null (E_INVALIDARG otherwise). Opening an open connection
    // does nothing.
    virtual HRESULT Open(LONG mode, BSTR name) = 0;
    // Close - closes the connection; values set and not saved are dropped.
    // Closing a closed connection does nothing.
    virtual HRESULT Close() = 0;

protected:
    ~IVeltDb() = default;
};

// IVeltDbSettings - the named settings.
struct IVeltDbSettings : IUnknown {
    static constexpr IID iid{0x1F073A60, 0x2114, 0x4A61, {0xAF, 0x83, 0x9A, 0xD6, 0x7B, 0x72, 0x5D, 0xAC}};

    // SetValue - records a value for the field; it stays pending on this
    // connection until Save. Names compare without regard to case.
    virtual HRESULT SetValue(BSTR field, const VARIANT &value) = 0;
    // GetValue - the field's value (this connection's pending value first),
    // in a VARIANT of the type it was stored with; the caller clears it.
    // E_INVALIDARG when no such field exists.
    virtual HRESULT GetValue(BSTR field, VARIANT *value) = 0;
    // Save - stores every pending value in one transaction: other
    // connections see all of them or none. Afterwards nothing is pending,
    // also when the Save failed (the stored values are then unchanged).
    virtual HRESULT Save() = 0;

protected:
    ~IVeltDbSettings() = default;
};

struct IVeltDbRow;
struct IVeltDbRowEnum;

// IVeltDbTables - the tables: rows of named columns, each row identified by
// its "ObjectID" (decimal text, unique across all tables, never reused).
// Any table name is valid; names compare without regard to case.
struct IVeltDbTables : IUnknown {
    static constexpr IID iid{0xB3D090BD, 0x7A6C, 0x4270, {0x83, 0xA2, 0x3A, 0x67, 0x45, 0x58, 0x8E, 0xEB}};

    // OpenTable - an enumerator over a snapshot of every row of the table,
    // taken now. The filter must be empty or null (E_NOTIMPL otherwise).
    virtual HRESULT OpenTable(BSTR filter, BSTR table, IVeltDbRowEnum **rows) = 0;
    // AddRecord - stores the row (from NewRecord or OpenTable of this class)
    // under its "ObjectID", replacing what was stored there; flags unused.
    virtual HRESULT AddRecord(IVeltDbRow *row, LONG flags) = 0;
    // DeleteRecord - removes the row with that "ObjectID": S_OK, or S_FALSE
    // when there is none.
    virtual HRESULT DeleteRecord(BSTR objectId) = 0;
    // NewRecord - an empty row of the table whose "ObjectID" is assigned now.
    virtual HRESULT NewRecord(BSTR table, IVeltDbRow **row) = 0;

protected:
    ~IVeltDbTables() = default;
};

// IVeltDbTransactions - one unit of work over settings and tables: what
// this connection saves, adds and deletes between BeginTransaction and
// CommitTransaction is stored at once, or not at all after
// RollbackTransaction or a failed commit. Other connections wait for the
// database meanwhile; every caller of this connection takes part, so one
// owner uses it for the time. A second BeginTransaction, and a commit
// without one, fail with E_UNEXPECTED; a rollback without one does nothing.
// Identifiers handed out in a unit that is rolled back may come again.
struct IVeltDbTransactions : IUnknown {
    static constexpr IID iid{0x5C0D7A41, 0x2E8B, 0x4F19, {0x9B, 0x3E, 0x61, 0xA4, 0x0C, 0x52, 0xD7, 0x8E}};

    virtual HRESULT BeginTransaction() = 0;
    virtual HRESULT CommitTransaction() = 0;
    virtual HRESULT RollbackTransaction() = 0;

protected:
    ~IVeltDbTransactions() = default;
};

// IVeltDbRowEnum - walks the rows of an opened table.
struct IVeltDbRowEnum : IUnknown {
    static constexpr IID iid{0x98EE4237, 0x55C2, 0x47E5, {0xB4, 0x2C, 0x87, 0x61, 0x16, 0x0C, 0x07, 0x76}};

    // Next - up to count rows into rows[] and their number into *fetched
    // (which may be null when count is 1): S_OK when count rows came,
    // S_FALSE when fewer did (the walk is over).
    virtual HRESULT Next(ULONG count, IVeltDbRow **rows, ULONG *fetched) = 0;

protected:
    ~IVeltDbRowEnum() = default;
};

// IVeltDbRow - one row, held in memory until AddRecord stores it.
struct IVeltDbRow : IUnknown {
    static constexpr IID iid{0x1FF1CF4C, 0x6D4E, 0x4E6F, {0x9A, 0x92, 0xAA, 0x30, 0x6C, 0x18, 0xF0, 0xBF}};

    // SetValue - sets a column; "ObjectID" is the database's and cannot be
    // set (E_INVALIDARG).
    virtual HRESULT SetValue(BSTR column, const VARIANT &value) = 0;
    // GetValue - a column's value; "ObjectID" gives the identifier as
    // VT_BSTR; a column the row does not have gives VT_EMPTY and S_FALSE.
    virtual HRESULT GetValue(BSTR column, VARIANT *value) = 0;
    // GetColumn - the name and value of the index-th column (from 0, in the
    // order they were first set; "ObjectID" is not among them); S_FALSE past
    // the last one. Lets a reader take every value of a row.
    virtual HRESULT GetColumn(LONG index, BSTR *name, VARIANT *value) = 0;

protected:
    ~IVeltDbRow() = default;
};

inline constexpr IID IID_IVeltDb = IVeltDb::iid;
inline constexpr IID IID_IVeltDbSettings = IVeltDbSettings::iid;
inline constexpr IID IID_IVeltDbTables = IVeltDbTables::iid;
inline constexpr IID IID_IVeltDbTransactions = IVeltDbTransactions::iid;

// The class of the server database.
inline constexpr CLSID CLSID_VeltDb{0xF9B4D2AD, 0xB97F, 0x4583, {0xA3, 0x69, 0x4F, 0x0D, 0xF3, 0x16, 0xEF, 0xC3}};

namespace velt::serverdb {

// RegisterServer - registers the class CLSID_VeltDb in the process's class
// table, so that CoCreateInstance makes connections. The program calls it
// once at start; calling it again does no harm.
void RegisterServer();

}  // namespace velt::serverdb
