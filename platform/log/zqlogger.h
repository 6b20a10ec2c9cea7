// zqlogger.h - CSV loggers of the log library: one file per logger with a
// fixed header line, written one line at a time.
//
// CreateZQLogger(name, header) makes a logger for <program folder>/logs/
// <name>.csv (".csv" added when the name has no extension); Init opens it
// and writes the header when the file is new; WriteLine appends one line
// (UTF-16 converted to UTF-8, control characters as blanks, cut at 2047
// characters); Close ends writing until the next Init. The file is limited
// to 0x500000 bytes and rolls over like every log (log_file.h).
// Thread-safe: any thread may write through the same logger.
#pragma once

#include "platform/core/wintypes.h"

class IZQLogger {
public:
    virtual ~IZQLogger() = default;
    // Init - open the log; 0 on success, else a Win32 error code.
    virtual int Init() = 0;
    // Close - stop writing (lines written later are dropped); returns 0.
    virtual int Close() = 0;
    // WriteLine - append one line; 0 on success, else a Win32 error code
    // (ERROR_INVALID_HANDLE when not open).
    virtual int WriteLine(const char16_t *line) = 0;
};

// CreateZQLogger - a new logger (not yet open), or null for a null or empty
// name. Release it with DestroyZQLogger.
IZQLogger *CreateZQLogger(const char16_t *name, const char16_t *header);
void DestroyZQLogger(IZQLogger *logger);
