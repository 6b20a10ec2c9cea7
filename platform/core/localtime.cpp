// localtime.cpp - calendar time over clock_gettime, timegm and localtime_r.
#include "platform/core/localtime.h"

#include "platform/core/lasterror.h"

#include <ctime>

namespace {

constexpr int64_t kUnixEpochAsFileTimeSeconds = 11644473600LL;  // 1601-01-01 .. 1970-01-01
// FILETIME counts 100-nanosecond ticks, 10,000,000 per second.
constexpr ULONGLONG kTicksPerSecond = 10000000ULL;

// The high word holds bits 32..63 and the low word bits 0..31; Unpack splits the value the same
// way.
ULONGLONG Pack(const FILETIME &ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME Unpack(ULONGLONG v)
{
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

void FromTm(const struct tm &t, long nanoseconds, SYSTEMTIME *st)
{
    // struct tm counts years from 1900 and months from 0; SYSTEMTIME uses the calendar year and
    // months 1..12.
    st->wYear = static_cast<WORD>(t.tm_year + 1900);
    st->wMonth = static_cast<WORD>(t.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st->wDay = static_cast<WORD>(t.tm_mday);
    st->wHour = static_cast<WORD>(t.tm_hour);
    st->wMinute = static_cast<WORD>(t.tm_min);
    st->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);  // no leap second in SYSTEMTIME
    // Milliseconds are truncated: 999,999,999 ns gives 999.
    st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

BOOL Invalid()
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace

namespace velt::platform {

ULONGLONG FileTimeFromUnix(int64_t seconds, long nanoseconds)
{
    // Worked example: Unix second 0 gives 11644473600 * 10,000,000 = 116444736000000000 ticks.
    // Nanoseconds are truncated to whole ticks, so 150 ns adds 1.
    return static_cast<ULONGLONG>(seconds + kUnixEpochAsFileTimeSeconds) * kTicksPerSecond +
           static_cast<ULONGLONG>(nanoseconds / 100);
}

int64_t UnixFromFileTime(ULONGLONG fileTime)
{
    // The integer division drops the sub-second ticks before the epoch shift.
    return static_cast<int64_t>(fileTime / kTicksPerSecond) - kUnixEpochAsFileTimeSeconds;
}

}  // namespace velt::platform

void GetSystemTime(SYSTEMTIME *st)
{
    // A null pointer returns silently, and no last error is set.
    if (!st)
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t{};
    // The fields are UTC; GetLocalTime differs only in calling localtime_r.
    gmtime_r(&ts.tv_sec, &t);
    FromTm(t, ts.tv_nsec, st);
}

void GetLocalTime(SYSTEMTIME *st)
{
    if (!st)
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t{};
    localtime_r(&ts.tv_sec, &t);
    FromTm(t, ts.tv_nsec, st);
}

void GetSystemTimeAsFileTime(FILETIME *ft)
{
    if (!ft)
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    *ft = Unpack(velt::platform::FileTimeFromUnix(ts.tv_sec, ts.tv_nsec));
}

BOOL FileTimeToSystemTime(const FILETIME *ft, SYSTEMTIME *st)
{
    if (!ft || !st)
        return Invalid();
    ULONGLONG v = Pack(*ft);
    // Values with the top bit set are rejected; they would be negative as a signed 64-bit count.
    if (v >> 63)
        return Invalid();
    time_t secs = static_cast<time_t>(velt::platform::UnixFromFileTime(v));
    struct tm t{};
    if (!gmtime_r(&secs, &t))
        return Invalid();
    // The ticks left over within the second, times 100, give FromTm its nanoseconds.
    FromTm(t, static_cast<long>(v % kTicksPerSecond) * 100, st);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft)
{
    if (!st || !ft)
        return Invalid();
    // February allows 29 here; the leap check below rejects it in other years.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > kDays[st->wMonth - 1] || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
        st->wMilliseconds > 999)
        return Invalid();
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    bool leap = (st->wYear % 4 == 0 && st->wYear % 100 != 0) || st->wYear % 400 == 0;
    if (st->wMonth == 2 && st->wDay == 29 && !leap)
        return Invalid();
    struct tm t{};
    t.tm_year = st->wYear - 1900;
    t.tm_mon = st->wMonth - 1;
    t.tm_mday = st->wDay;
    t.tm_hour = st->wHour;
    t.tm_min = st->wMinute;
    t.tm_sec = st->wSecond;
    // timegm reads the fields as UTC; wDayOfWeek is never read, so an unset value does not matter.
    time_t secs = timegm(&t);
    *ft = Unpack(velt::platform::FileTimeFromUnix(secs, static_cast<long>(st->wMilliseconds) * 1000000));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local)
{
    if (!utc || !local)
        return Invalid();
    ULONGLONG v = Pack(*utc);
    time_t secs = static_cast<time_t>(velt::platform::UnixFromFileTime(v));
    struct tm t{};
    // tm_gmtoff is the zone's offset east of UTC, in seconds, at that instant; 3600 adds
    // 36,000,000,000 ticks. A negative offset subtracts through unsigned modular addition.
    if (!localtime_r(&secs, &t))
        return Invalid();
    *local = Unpack(v + static_cast<ULONGLONG>(static_cast<int64_t>(t.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond)));
    return TRUE;
}
