// table_readers.cpp - the public-contacts table readers.
#include "service/db/table_readers.h"

#include "platform/unicode/utf8.h"
#include "platform/com/comerror.h"

// The name is copied into table_, and a null name becomes an empty string, so Fail always has a
// name to format.
TableReader::TableReader(IVeltDbTables *tables, const char16_t *table)
    : tables_(tables), table_(table ? table : u"")
{
}

// Calling Open again replaces rows_ with a new enumerator that OpenRows makes from the same table.
void TableReader::Open() { rows_ = velt::records::OpenRows(tables_.Get(), table_.c_str()); }

void TableReader::Fail(HRESULT hr) const
{
    // EscapePercent keeps a '%' in the table name from being read as a format directive, since
    // ThrowDbError fills %08lx with hr. The test's "100%" table comes out as written.
    ThrowDbError("Unable to load NEXT record from " + EscapePercent(velt::charset::Utf16ToUtf8(table_)) +
                     " table\t%08lx",
                 hr);
}

ComPtr<IVeltDbRow> TableReader::NextRow()
{
    try {
        // A ComError from this lazy open is caught below, so a failed first open is reported as a
        // load failure.
        if (!rows_)
            Open();
        return velt::records::NextRow(rows_.Get());
    } catch (const ComError &e) {
        // Fail is [[noreturn]], so this catch never falls off the end without a value.
        Fail(e.Error());
    }
}

bool TableReader::ReadInto(GenericRecord &record)
{
    auto row = NextRow();
    if (!row)
        return false;
    try {
        record.ReadRow(row.Get());
    } catch (const ComError &e) {
        // rows_ has already moved past this row, while index_ and records_ are untouched, because
        // callers update them only after true.
        Fail(e.Error());
    }
    return true;
}

PublicContactsTable::PublicContactsTable(IVeltDbTables *tables, const char16_t *table)
    : TableReader(tables, table)
{
}

int PublicContactsTable::ReadNext(PublicContact *out)
{
    PublicContact record(tables_.Get());
    if (!ReadInto(record))
        return -1;
    records_.push_back(record);
    if (out)
        *out = record;
    // index_ starts at -1, so the first row returns 0. At the end of the rows index_ is left alone
    // and every later call returns -1.
    return ++index_;
}

PublicContactsSettingsTable::PublicContactsSettingsTable(IVeltDbTables *tables, const char16_t *table)
    : TableReader(tables, table)
{
}

int PublicContactsSettingsTable::ReadNext(PublicContactsSettingsBlock *out)
{
    CPublicContactsSettings record(tables_.Get());
    if (!ReadInto(record))
        return -1;
    records_.push_back(record);
    if (out)
        *out = record.GetValues();
    return ++index_;
}

// PublicContactsSettingsTable::DeleteAll - collect the identifiers of a
// fresh walk, then delete them one by one.
void PublicContactsSettingsTable::DeleteAll()
{
    std::vector<ComBstr> ids;
    try {
        // This is an enumerator separate from rows_, so a ReadNext walk in progress keeps its own
        // position and rows.
        auto rows = velt::records::OpenRows(tables_.Get(), table_.c_str());
        while (auto row = velt::records::NextRow(rows.Get()))
            ids.push_back(velt::records::GetObjectId(row.Get()));
        for (const ComBstr &id : ids)
            ThrowIfFailed(tables_->DeleteRecord(id.Get()));
    } catch (const ComError &e) {
        Fail(e.Error());
    }
}
