// tel_store.h - the telephony store: the installation's telephony settings
// as the SMS gateway reads them (its country code).
//
// The store is the server database's table "telstore"; its header is the
// first row, whose column "countrycode" holds the country code (digits, no
// prefix). Open reads it through a connection's tables interface; a store
// whose table has no row, or whose first row has no country code, has no
// header. One thread at a time per object.
#pragma once

#include "platform/serverdb/veltdb.h"

#include <string>

struct TelStoreHeader {
    std::string countryCode;  // e.g. "44"
};

class CTelStore {
public:
    // Open - read the store; false when the tables cannot be read.
    bool Open(IVeltDbTables *tables);
    // GetHeader - the header; false when the store has none or is not open.
    bool GetHeader(TelStoreHeader &header) const;
    void Close();

private:
    bool open_ = false;
    bool hasHeader_ = false;
    TelStoreHeader header_;
};
