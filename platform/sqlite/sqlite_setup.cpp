// sqlite_setup.cpp - WAL set-up of a shared SQLite file, retried while busy.
#include "platform/sqlite/sqlite_setup.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace velt::platform {

int SetUpSqliteFile(sqlite3 *db, int timeoutMs, const std::function<int(sqlite3 *)> &schema)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = schema(db);
        // An extended SQLite result code keeps its primary code in the low byte, so busy and
        // locked variants count too.
        const int primary = rc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace velt::platform
