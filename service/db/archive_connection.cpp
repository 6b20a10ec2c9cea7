// archive_connection.cpp - reading an archive-connection row.
#include "service/db/archive_connection.h"

#include "service/db/generic_record.h"

using namespace velt::records;

ArchiveConnection ArchiveConnection::FromRow(IVeltDbRow *row)
{
    // Built locally and returned only after every column reads; a failing read throws out of the
    // helper, so no half-filled connection reaches the caller.
    ArchiveConnection c;
    c.id = GetText(row, u"id");
    c.server = GetText(row, u"Archive_Server");
    c.userName = GetText(row, u"Archive_UserName");
    c.password = GetText(row, u"Archive_Password");
    c.dataBase = GetText(row, u"Archive_DataBase");
    c.dataStoreType = GetLong(row, u"Archive_DataStoreType");
    c.enabled = GetLong(row, u"Archive_Enabled");
    return c;
}
