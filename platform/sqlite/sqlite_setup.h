// sqlite_setup.h - the one set-up of the machine's SQLite files.
//
// The registry and the server database are SQLite files under the machine
// root, shared by several processes. Each connection switches its file to
// WAL (readers go on while one connection writes) with synchronous FULL (a
// commit survives a power loss), then creates or checks its schema.
// Switching a new file to WAL needs a moment of exclusive access, and SQLite
// answers "busy" or "locked" at once, without its busy wait, while another
// process sets up the same new file. So the whole set-up is tried again,
// every few milliseconds, until the time-out.
#pragma once

#include <functional>

struct sqlite3;

namespace velt::platform {

// SetUpSqliteFile - journal mode, sync mode, then `schema(db)` (an SQLite
// result code; it must leave no transaction open when it fails), retried
// while the file is busy or locked, for at most timeoutMs. Returns the last
// SQLite result code (SQLITE_OK on success).
int SetUpSqliteFile(sqlite3 *db, int timeoutMs, const std::function<int(sqlite3 *)> &schema);

}  // namespace velt::platform
