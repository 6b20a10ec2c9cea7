// localtime.h - calendar time: SYSTEMTIME, FILETIME and the local time of
// the process time zone (TZ; tests run with TZ=UTC).
//
// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC. A
// SYSTEMTIME is a broken-down time, either UTC (GetSystemTime) or local
// (GetLocalTime). Conversions fail (FALSE, last error
// ERROR_INVALID_PARAMETER) for null pointers and out-of-range fields and
// never touch the output then. Thread-safe (localtime_r / timegm).
#pragma once

#include "platform/core/wintypes.h"

struct SYSTEMTIME {
    WORD wYear;          // 1601..30827
    WORD wMonth;         // 1..12
    WORD wDayOfWeek;     // 0 = Sunday (ignored on input)
    WORD wDay;           // 1..31
    WORD wHour;          // 0..23
    WORD wMinute;        // 0..59
    WORD wSecond;        // 0..59
    WORD wMilliseconds;  // 0..999
};

// GetSystemTime / GetLocalTime - now, in UTC / in the local time zone.
void GetSystemTime(SYSTEMTIME *st);
void GetLocalTime(SYSTEMTIME *st);

// GetSystemTimeAsFileTime - now, as a FILETIME (UTC).
void GetSystemTimeAsFileTime(FILETIME *ft);

// FileTimeToSystemTime / SystemTimeToFileTime - between the two forms; no
// time-zone change.
BOOL FileTimeToSystemTime(const FILETIME *ft, SYSTEMTIME *st);
BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft);

// FileTimeToLocalFileTime - a UTC file time as local time (the offset of the
// local zone at that instant).
BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local);

namespace velt::platform {

// FileTimeFromUnix / UnixFromFileTime - seconds and nanoseconds since 1970
// <-> a 64-bit file-time count.
ULONGLONG FileTimeFromUnix(int64_t seconds, long nanoseconds);
int64_t UnixFromFileTime(ULONGLONG fileTime);

}  // namespace velt::platform
