// generic_record.h - GenericRecord, the base of the server-database records,
// and the row helpers the records and table readers share.
//
// A record is the program's copy of one row of a server-database table. It
// loads itself from its table, saves itself as a new row (the database gives
// the row its "ObjectID" when the row is made) and can fill itself with
// random text and print itself, for tests and diagnostics.
//
// Every record keeps a reference to the tables interface it was made with,
// and reads and writes through that one, so a record always reaches the
// database its reader opened, and never uses an interface whose connection
// was released. Failures throw DbError (db_error.h).
//
// A record belongs to one thread at a time.
#pragma once

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/serverdb/veltdb.h"
#include "service/db/db_error.h"

// Longest text a record's string field holds (bytes of UTF-8, cut on a
// character boundary); the fields hold 253 characters and a terminator.
constexpr size_t kRecordTextMax = 253;

class GenericRecord {
public:
    // GenericRecord - a new, empty record over the tables interface (which
    // may be null for a record that is only filled and read in memory).
    explicit GenericRecord(IVeltDbTables *tables);
    virtual ~GenericRecord() = default;

    // Save - stores the record as a new row of its table; the record takes
    // the row's "ObjectID". Throws DbError.
    virtual bool Save() = 0;
    // Load - fills the record from the row whose "ObjectID" is the record's;
    // false when there is no such row. Throws DbError.
    virtual bool Load() = 0;
    // Randomize - fills the record's main text with 253 random letters and digits.
    virtual void Randomize() = 0;
    // Dump - prints the title and the start of the main text to stdout.
    virtual void Dump(const char *title) = 0;

    // ReadRow - fills the record and its "ObjectID" from a row (ComError
    // on failure).
    virtual void ReadRow(IVeltDbRow *row) = 0;

    // ObjectID - the row identifier; empty in a new record.
    ComBstr ObjectID;

protected:
    // WriteRow - sets the record's columns on a new row (ComError on failure).
    virtual void WriteRow(IVeltDbRow *row) = 0;
    // SaveTo - NewRecord on the table, WriteRow, AddRecord; the record takes
    // the row's "ObjectID" once the row is stored. Throws DbError ("Unable
    // to save public contact record in PUBLICCONTACTS table\t%08lx", the
    // text of every record kind).
    bool SaveTo(const char16_t *table);
    // LoadFrom - walks the table to the row with the record's "ObjectID"
    // and reads it; false when there is none. Throws DbError formatted
    // with failureFormat.
    bool LoadFrom(const char16_t *table, const char *failureFormat);

    // RandomText - n characters drawn from digits and letters.
    static std::string RandomText(size_t n);

    ComPtr<IVeltDbTables> tables_;
};

// Row helpers (raise ComError on a failing call, DISP_E_TYPEMISMATCH for a
// value that does not convert).
namespace velt::records {

// RecordText - text cut to kRecordTextMax bytes on a character boundary.
std::string RecordText(std::string_view text);
// LongFromVariant - a value converted by its type to a 32-bit number:
// integers of any width keep their low 32 bits (an unsigned flag word keeps
// its bit pattern), text is parsed as a decimal number, VT_EMPTY is 0.
// ComError (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) when it does not convert.
LONG LongFromVariant(const ComVariant &value);
// GetText / GetLong - a column as UTF-8 text or as a 32-bit number (a column
// the row does not have gives "" or 0).
std::string GetText(IVeltDbRow *row, const char16_t *column);
LONG GetLong(IVeltDbRow *row, const char16_t *column);
// GetObjectId - the row's "ObjectID".
ComBstr GetObjectId(IVeltDbRow *row);
// SetText / SetLong - set a column.
void SetText(IVeltDbRow *row, const char16_t *column, std::string_view text);
void SetLong(IVeltDbRow *row, const char16_t *column, LONG value);
// OpenRows - an enumerator over every row of the table (empty filter).
ComPtr<IVeltDbRowEnum> OpenRows(IVeltDbTables *tables, const char16_t *table);
// NextRow - the next row, or null at the end of the walk.
ComPtr<IVeltDbRow> NextRow(IVeltDbRowEnum *rows);

}  // namespace velt::records
