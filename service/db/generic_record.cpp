// generic_record.cpp - the record base and the row helpers.
#include "service/db/generic_record.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/unicode/utf8.h"
#include "platform/com/comerror.h"
#include "service/db/db_error.h"

namespace {

// SeedRandomOnce - the first record of the process seeds the runtime's
// random numbers from the low 32 bits of the monotonic clock.
void SeedRandomOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Seconds and nanoseconds are folded into one count, and the cast keeps its low 32 bits;
        // for example, 2 s and 5 ns seed with 2000000005.
        std::srand(static_cast<unsigned>(ts.tv_sec * 1000000000ull + ts.tv_nsec));
    });
}

}  // namespace

GenericRecord::GenericRecord(IVeltDbTables *tables) : tables_(tables) { SeedRandomOnce(); }

std::string GenericRecord::RandomText(size_t n)
{
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(kChars[std::rand() % 62]);
    return text;
}

bool GenericRecord::SaveTo(const char16_t *table)
{
    try {
        if (!tables_)
            throw ComError(E_POINTER);
        ComPtr<IVeltDbRow> row;
        ThrowIfFailed(tables_->NewRecord(ComBstr(table).Get(), row.Receive()));
        WriteRow(row.Get());
        // Read before AddRecord but copied into ObjectID only after AddRecord succeeds, so a
        // failed save leaves the record's identifier as it was.
        ComBstr id = velt::records::GetObjectId(row.Get());
        ThrowIfFailed(tables_->AddRecord(row.Get(), 0));
        ObjectID = id;
        return true;
    } catch (const ComError &e) {
        // Every ComError becomes a DbError, so SaveTo returns true or throws, never false.
        ThrowDbError("Unable to save public contact record in PUBLICCONTACTS table\t%08lx", e.Error());
    }
}

bool GenericRecord::LoadFrom(const char16_t *table, const char *failureFormat)
{
    try {
        auto rows = velt::records::OpenRows(tables_.Get(), table);
        std::u16string wanted = ObjectID.Str();
        // Walks rows in the enumerator's order and reads the first match; when no row matches, the
        // whole table is walked before returning false.
        while (auto row = velt::records::NextRow(rows.Get())) {
            if (velt::records::GetObjectId(row.Get()).Str() == wanted) {
                ReadRow(row.Get());
                return true;
            }
        }
        return false;
    } catch (const ComError &e) {
        // A null tables interface also lands here, as E_POINTER from OpenRows.
        ThrowDbError(failureFormat, e.Error());
    }
}

namespace velt::records {

std::string RecordText(std::string_view text)
{
    // Cut on a character boundary: 252 ASCII bytes followed by a two-byte character keep only the
    // 252 bytes.
    return std::string(text.substr(0, velt::charset::Utf8CutLength(text, kRecordTextMax)));
}

LONG LongFromVariant(const ComVariant &value)
{
    // Truncates through uint32_t: 0x100000005 becomes 5, and 0xFFFFFFFF keeps its bits, reading as
    // -1 in a 32-bit LONG.
    return static_cast<LONG>(static_cast<uint32_t>(value.AsLongLong()));
}

std::string GetText(IVeltDbRow *row, const char16_t *column)
{
    ComVariant v;
    ThrowIfFailed(row->GetValue(ComBstr(column).Get(), v.Receive()));
    // Not cut here; records pass the result through RecordText.
    return velt::charset::Utf16ToUtf8(v.AsString());
}

LONG GetLong(IVeltDbRow *row, const char16_t *column)
{
    ComVariant v;
    ThrowIfFailed(row->GetValue(ComBstr(column).Get(), v.Receive()));
    return LongFromVariant(v);
}

ComBstr GetObjectId(IVeltDbRow *row)
{
    ComVariant v;
    ThrowIfFailed(row->GetValue(ComBstr(u"ObjectID").Get(), v.Receive()));
    return ComBstr(v.AsString());
}

void SetText(IVeltDbRow *row, const char16_t *column, std::string_view text)
{
    ThrowIfFailed(row->SetValue(ComBstr(column).Get(), ComVariant(velt::charset::Utf8ToUtf16(text))));
}

void SetLong(IVeltDbRow *row, const char16_t *column, LONG value)
{
    ThrowIfFailed(row->SetValue(ComBstr(column).Get(), ComVariant(value)));
}

ComPtr<IVeltDbRowEnum> OpenRows(IVeltDbTables *tables, const char16_t *table)
{
    if (!tables)
        throw ComError(E_POINTER);
    ComPtr<IVeltDbRowEnum> rows;
    ThrowIfFailed(tables->OpenTable(ComBstr(u"").Get(), ComBstr(table).Get(), rows.Receive()));
    // A success with no enumerator still throws, so callers never get a null enumerator.
    if (!rows)
        throw ComError(E_POINTER);
    return rows;
}

ComPtr<IVeltDbRow> NextRow(IVeltDbRowEnum *rows)
{
    ComPtr<IVeltDbRow> row;
    ULONG fetched = 0;
    // Asks for one row at a time; a failing HRESULT throws on the next line.
    HRESULT hr = rows->Next(1, row.Receive(), &fetched);
    ThrowIfFailed(hr);
    // S_OK with one row goes on; any other success code ends the walk.
    if (hr != S_OK || fetched != 1)
        row.Reset();
    return row;
}

}  // namespace velt::records
