// table_rows.h - a table of the server database read whole, as text, for
// the small stand-ins that keep their data there (user management, the
// telephony store).
//
// Column names are kept as stored; TableRowValue finds one without regard
// to ASCII case. Values are their text form (numbers as decimal).
#pragma once

#include "platform/com/unknown.h"
#include "platform/serverdb/veltdb.h"

#include <map>
#include <string>
#include <vector>

using TableRow = std::map<std::u16string, std::u16string>;

// OpenServerTables - a new connection's tables interface (the connection
// stays open while it is referenced). The HRESULT of the failing step.
HRESULT OpenServerTables(ComPtr<IVeltDbTables> *tables);

// ReadTableRows - every row of `table` (with its "ObjectID"); the HRESULT
// of the first failing call, the rows read before it kept.
HRESULT ReadTableRows(IVeltDbTables *tables, const char16_t *table, std::vector<TableRow> &rows);

// TableRowValue - the value of a column ("" when the row has none).
std::u16string TableRowValue(const TableRow &row, const char16_t *column);
