// archive_connection.h - ArchiveConnection, one row of the table
// "archiveconnections", read as plain values.
//
// Data store types 1 and 2 are database stores, 3 the archiver store.
#pragma once

#include <string>

#include "platform/core/wintypes.h"
#include "platform/serverdb/veltdb.h"

struct ArchiveConnection {
    std::string id;
    std::string server;
    std::string userName;
    std::string password;
    std::string dataBase;
    LONG enabled = 0;
    LONG dataStoreType = 0;

    // FromRow - the values of one row (columns "id", "Archive_Server",
    // "Archive_UserName", "Archive_Password", "Archive_DataBase",
    // "Archive_DataStoreType", "Archive_Enabled"); ComError on failure.
    static ArchiveConnection FromRow(IVeltDbRow *row);
};

inline constexpr char16_t kArchiveConnectionsTable[] = u"archiveconnections";
