// service_log.cpp - the service log through the log library.
#include "service/service_log.h"

#include "helpers/logging_handler.h"
#include "platform/log/loglib.h"

#include <cstdarg>

DWORD &ServiceLogHandle()
{
    static DWORD handle = 0;
    return handle;
}

void OpenServiceLog()
{
    if (!ServiceLogHandle())
        OpenLogW(&ServiceLogHandle(), u"%source;%csvlogname;%locking;%csvlimit", u"zqmta", u"zqmta", 1, 0x500000);
}

void CloseServiceLog() { CloseLog(&ServiceLogHandle()); }

// The level pairs of the log library: error (0, 1), warning (1, 2),
// information (2, 3).
#define SERVICE_LOG_WRITE(level, level2)                                     \
    do {                                                                     \
        va_list args;                                                        \
        va_start(args, format);                                              \
        LogLibWriteVA(ServiceLogHandle(), level, level2, 0, 0, format, args); \
        va_end(args);                                                        \
    } while (0)

void ServiceLogInfo(const char *format, ...) { SERVICE_LOG_WRITE(2, 3); }
void ServiceLogWarning(const char *format, ...) { SERVICE_LOG_WRITE(1, 2); }
void ServiceLogError(const char *format, ...) { SERVICE_LOG_WRITE(0, 1); }
