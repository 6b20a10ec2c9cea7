// tel_store.cpp - the telephony store's header from the server database.
#include "platform/telstore/tel_store.h"

#include "platform/files/text_convert.h"
#include "platform/serverdb/table_rows.h"

#include <vector>

bool CTelStore::Open(IVeltDbTables *tables)
{
    // Closing first means a failed Open leaves no header from an earlier one. open_ is set even
    // for an empty table, and a header exists only when the first row has a non-empty country
    // code.
    Close();
    std::vector<TableRow> rows;
    if (!tables || FAILED(ReadTableRows(tables, u"telstore", rows)))
        return false;
    open_ = true;
    if (!rows.empty()) {
        header_.countryCode = velt::platform::Utf8FromUtf16(TableRowValue(rows.front(), u"countrycode"));
        hasHeader_ = !header_.countryCode.empty();
    }
    return true;
}

bool CTelStore::GetHeader(TelStoreHeader &header) const
{
    if (!open_ || !hasHeader_)
        return false;
    // The header is copied out; a failed call leaves the caller's header unchanged.
    header = header_;
    return true;
}

void CTelStore::Close()
{
    open_ = false;
    hasHeader_ = false;
    header_ = TelStoreHeader{};
}
