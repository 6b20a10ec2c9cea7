// table_readers.h - readers that walk a public-contacts table row by row.
//
// A reader opens its table (a snapshot of every row, empty filter) and hands
// out one row per ReadNext, keeping every row read so far. ReadNext returns
// the index of the row it read (from 0), or -1 at the end of the rows.
// Failures throw DbError ("Unable to load NEXT record from <table>
// table\t%08lx"); opening a table raises ComError. A reader belongs to one
// thread at a time.
#pragma once

#include <string>
#include <vector>

#include "service/db/public_contact.h"
#include "service/db/public_contacts_settings.h"

// TableReader - what both readers share: the table, its rows, the index.
class TableReader {
public:
    TableReader(IVeltDbTables *tables, const char16_t *table);
    virtual ~TableReader() = default;
    TableReader(const TableReader &) = delete;
    TableReader &operator=(const TableReader &) = delete;

    // Open - opens the row enumerator of the table (ComError on failure).
    void Open();

protected:
    // NextRow - the next row (null at the end); opens the table first when
    // it is not open. Throws DbError.
    ComPtr<IVeltDbRow> NextRow();
    // ReadInto - reads the next row into the record; false at the end.
    // Throws DbError.
    bool ReadInto(GenericRecord &record);
    [[noreturn]] void Fail(HRESULT hr) const;

    ComPtr<IVeltDbTables> tables_;
    ComPtr<IVeltDbRowEnum> rows_;
    std::u16string table_;
    int index_ = -1;  // index of the last row read, -1 before the first
};

class PublicContactsTable : public TableReader {
public:
    explicit PublicContactsTable(IVeltDbTables *tables, const char16_t *table = kPublicContactsTable);

    // ReadNext - the next contact into *out; its index, or -1 at the end.
    int ReadNext(PublicContact *out);
    const std::vector<PublicContact> &Records() const { return records_; }

private:
    std::vector<PublicContact> records_;
};

class PublicContactsSettingsTable : public TableReader {
public:
    explicit PublicContactsSettingsTable(IVeltDbTables *tables,
                                         const char16_t *table = kPublicContactsSettingsTable);

    // ReadNext - the next settings row into *out; its index, or -1 at the end.
    int ReadNext(PublicContactsSettingsBlock *out);
    const std::vector<CPublicContactsSettings> &Records() const { return records_; }

    // DeleteAll - deletes every row of the table. The identifiers are all
    // read first and deleted afterwards, so no row is deleted under a walk
    // that is still going on. Throws DbError.
    void DeleteAll();

private:
    std::vector<CPublicContactsSettings> records_;
};
