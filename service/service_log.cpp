// service_log.cpp - the service log through the log library.
#include "service/service_log.h"

#include "helpers/logging_handler.h"
#include "platform/log/loglib.h"

#include <cstdarg>
#include <cstdio>
#include <string>

DWORD &ServiceLogHandle()
{
    // Function-local static, set up once on the first call. It is returned by reference so
    // OpenLogW and CloseLog write the handle in place; 0 means no log is open.
    static DWORD handle = 0;
    return handle;
}

void OpenServiceLog()
{
    // The log is opened only while the handle is still 0, so a second call keeps the open log
    // instead of opening another.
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

namespace {

// Say - format once, then the line to `stream` and the text to the log.
void Say(FILE *stream, bool failed, const char *format, va_list args)
{
    char text[2048];
    // Text longer than 2047 characters is cut off here, and the buffer always ends with a
    // terminator.
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stream, "zqmta: %s\n", text);
    std::fflush(stream);
    // The finished text is passed as the argument of "%s", so a percent sign in it is not read as
    // a format a second time.
    if (failed)
        ServiceLogError("%s", text);
    else
        ServiceLogInfo("%s", text);
}

}  // namespace

void SayDone(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Say(stdout, false, format, args);
    va_end(args);
}

void SayFailed(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Say(stderr, true, format, args);
    va_end(args);
}
