// logging_handler.cpp - CLoggingHandler and the free logging functions.
#include "helpers/logging_handler.h"

#include "platform/log/loglib.h"

#include <cstdarg>

namespace {

// The level pairs of the three kinds of line.
struct LevelPair {
    // Each kind of line passes its pair as the two level arguments of the library's write call;
    // kError, for example, writes with 0 and 1.
    int first;
    int second;
};
constexpr LevelPair kError{0, 1};
constexpr LevelPair kWarning{1, 2};
constexpr LevelPair kInfo{2, 3};

// The init format names the values LogLibOpenA takes after it, in this order: source, CSV log
// name, locking, level and CSV limit; Open passes them in that same order.
constexpr const char *kInitFormat = "%source;%csvlogname;%locking;%loglevel;%csvlimit";
constexpr int kLocking = 1;
constexpr unsigned kCsvLimit = 0x500000;

}  // namespace

// The writers share one shape: do nothing while closed, else hand the
// arguments to the library with the level pair.
#define VELT_LOG_WRITE(handle, pair, call)                                                 \
    do {                                                                                   \
        va_list args;                                                                      \
        va_start(args, format);                                                            \
        call(handle, pair.first, pair.second, 0, 0, format, args);                         \
        va_end(args);                                                                      \
    } while (0)

DWORD CLoggingHandler::GetHandle() { return handle_; }

void CLoggingHandler::AttachHandle(DWORD handle)
{
    // An attached handle counts as open: the writers use it, a later Open does nothing, and Close
    // closes it through the library.
    handle_ = handle;
    open_ = TRUE;
}

void CLoggingHandler::Open(const char *csvLogName, const char *source, int level)
{
    if (open_)
        return;
    // Only 0, 2 and 3 stand as given; any other level, such as 5 or -1, is opened as 1.
    if (level != 0 && level != 2 && level != 3)
        level = 1;
    // open_ is set before the library call, so a second Open returns at once and keeps the first
    // log.
    open_ = TRUE;
    LogLibOpenA(&handle_, kInitFormat, source, csvLogName, kLocking, level, kCsvLimit);
}

void CLoggingHandler::Close()
{
    if (open_)
        LogLibClose(handle_);
    // The handle and flag are cleared even when nothing was open, which leaves the handler ready
    // for Open or AttachHandle again.
    handle_ = 0;
    open_ = FALSE;
}

void CLoggingHandler::LogInfoA(const char *format, ...)
{
    // The writers reach the variable arguments through the macro's va_start on format, so each
    // writer keeps that parameter name as its last named one.
    if (open_)
        VELT_LOG_WRITE(handle_, kInfo, LogLibWriteVA);
}

void CLoggingHandler::LogInfoW(const char16_t *format, ...)
{
    if (open_)
        VELT_LOG_WRITE(handle_, kInfo, LogLibWriteVW);
}

void CLoggingHandler::LogWarningW(const char16_t *format, ...)
{
    if (open_)
        VELT_LOG_WRITE(handle_, kWarning, LogLibWriteVW);
}

void CLoggingHandler::LogWarningA(const char *format, ...)
{
    if (open_)
        VELT_LOG_WRITE(handle_, kWarning, LogLibWriteVA);
}

void CLoggingHandler::LogErrorA(const char *format, ...)
{
    if (open_)
        VELT_LOG_WRITE(handle_, kError, LogLibWriteVA);
}

void CLoggingHandler::LogErrorW(const char16_t *format, ...)
{
    if (open_)
        VELT_LOG_WRITE(handle_, kError, LogLibWriteVW);
}

// Clearing the fields closes nothing; an open log stays open unless Close ran first.
CLoggingHandler::~CLoggingHandler()
{
    handle_ = 0;
    open_ = FALSE;
}

void OpenLogW(DWORD *handle, const char16_t *initFormat, ...)
{
    if (!handle)
        return;
    va_list values;
    va_start(values, initFormat);
    // *handle holds whatever the library sets; the free writers skip a handle of 0.
    LogLibOpenVW(handle, initFormat, values);
    va_end(values);
}

void CloseLog(DWORD *handle)
{
    if (!handle || !*handle)
        return;
    // Clearing *handle makes a second CloseLog, and every later free writer on it, do nothing.
    LogLibClose(*handle);
    *handle = 0;
}

void LogErrorA(DWORD *handle, const char *format, ...)
{
    if (handle && *handle)
        VELT_LOG_WRITE(*handle, kError, LogLibWriteVA);
}

void LogErrorW(DWORD *handle, const char16_t *format, ...)
{
    if (handle && *handle)
        VELT_LOG_WRITE(*handle, kError, LogLibWriteVW);
}

void LogWarningA(DWORD *handle, const char *format, ...)
{
    if (handle && *handle)
        VELT_LOG_WRITE(*handle, kWarning, LogLibWriteVA);
}

void LogWarningW(DWORD *handle, const char16_t *format, ...)
{
    if (handle && *handle)
        VELT_LOG_WRITE(*handle, kWarning, LogLibWriteVW);
}

void LogInfoA(DWORD *handle, const char *format, ...)
{
    if (handle && *handle)
        VELT_LOG_WRITE(*handle, kInfo, LogLibWriteVA);
}

void LogInfoW(DWORD *handle, const char16_t *format, ...)
{
    if (handle && *handle)
        VELT_LOG_WRITE(*handle, kInfo, LogLibWriteVW);
}
