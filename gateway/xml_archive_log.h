// xml_archive_log.h - the archive writer's own log, "xmlarchiver".
//
// CXmlArchiverLog holds one log handle. The first instance made in the
// process registers itself as the archive logger and opens the log
// ("%source;%csvlogname;%locking;%csvlimit" with "xmlarchiver",
// "xmlarchiver", locking 2, limit 0x500000; with a product registry value,
// "%source;%csvlogname;%productregistry;%locking;%csvlimit"). Later
// instances stay unregistered and open nothing. The registered instance
// must outlive every writer that logs through it.
#pragma once

#include "platform/core/wintypes.h"

class CXmlArchiverLog {
public:
    explicit CXmlArchiverLog(const char *productRegistry = nullptr);
    ~CXmlArchiverLog();
    CXmlArchiverLog(const CXmlArchiverLog &) = delete;
    CXmlArchiverLog &operator=(const CXmlArchiverLog &) = delete;

    // Handle - the log's handle; 0 for an unregistered instance.
    DWORD *Handle() { return &handle_; }

private:
    DWORD handle_ = 0;
    bool registered_ = false;
};

// GetXmlArchiverLogger - the registered archive logger, null until one is
// made.
CXmlArchiverLog *GetXmlArchiverLogger();
