// table_rows.cpp - reading a table of the server database as text.
#include "platform/serverdb/table_rows.h"

#include "platform/com/bstr.h"
#include "platform/com/classtable.h"
#include "platform/com/variant.h"
#include "platform/core/textutil.h"

namespace {

// Converts with VariantChangeType and flags 0; when the conversion fails or gives a null BSTR the
// result is an empty string, so a value with no text form reads the same as empty text.
std::u16string AsText(const VARIANT &v)
{
    VARIANT text;
    VariantInit(&text);
    std::u16string out;
    if (VariantChangeType(&text, &v, 0, VT_BSTR) == S_OK && text.bstrVal)
        out.assign(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return out;
}

}  // namespace

HRESULT OpenServerTables(ComPtr<IVeltDbTables> *tables)
{
    velt::serverdb::RegisterServer();
    ComPtr<IVeltDb> db;
    // The server is registered first, so that this class id can be created in this process.
    HRESULT hr = CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IID_IVeltDb, db.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    hr = db->Open(0, nullptr);
    if (FAILED(hr))
        return hr;
    return db.As(tables);
}

// Rows are appended to `rows` without clearing it first, so entries the caller already had stay in
// front of the new ones.
HRESULT ReadTableRows(IVeltDbTables *tables, const char16_t *table, std::vector<TableRow> &rows)
{
    if (!tables || !table)
        return E_POINTER;
    BSTR filter = SysAllocString(u"");
    BSTR name = SysAllocString(table);
    ComPtr<IVeltDbRowEnum> walk;
    HRESULT hr = tables->OpenTable(filter, name, walk.Receive());
    SysFreeString(filter);
    SysFreeString(name);
    if (FAILED(hr))
        return hr;
    for (;;) {
        ComPtr<IVeltDbRow> row;
        ULONG fetched = 0;
        // The enumerator is asked for one row at a time; only a failed HRESULT is an error, and
        // the end of the table shows as zero fetched or no row.
        hr = walk->Next(1, row.Receive(), &fetched);
        if (FAILED(hr))
            return hr;
        if (fetched == 0 || !row)
            return S_OK;
        TableRow values;
        VARIANT id;
        VariantInit(&id);
        BSTR idName = SysAllocString(u"ObjectID");
        // The identifier is fetched by name, apart from the columns, and is stored only when
        // GetValue returns exactly S_OK.
        if (row->GetValue(idName, &id) == S_OK)
            values[u"ObjectID"] = AsText(id);
        SysFreeString(idName);
        VariantClear(&id);
        // Columns are read by index until GetColumn returns anything other than S_OK. That result
        // ends this row without failing the read, so a row is kept with whatever columns came
        // before it.
        for (LONG i = 0;; ++i) {
            BSTR column = nullptr;
            VARIANT value;
            VariantInit(&value);
            HRESULT got = row->GetColumn(i, &column, &value);
            if (got == S_OK && column)
                values[std::u16string(column, SysStringLen(column))] = AsText(value);
            SysFreeString(column);
            VariantClear(&value);
            if (got != S_OK)
                break;
        }
        rows.push_back(std::move(values));
    }
}

std::u16string TableRowValue(const TableRow &row, const char16_t *column)
{
    // The map orders keys case-sensitively, so a case-blind lookup has to scan; the first match in
    // key order wins.
    for (const auto &[name, value] : row)
        if (velt::platform::StrICmpAscii(name.c_str(), column) == 0)
            return value;
    return std::u16string();
}
