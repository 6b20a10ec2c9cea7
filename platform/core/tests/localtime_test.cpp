// Tests of calendar time and date/time pictures (run with TZ=UTC).
#include "platform/core/datepicture.h"
#include "platform/core/lasterror.h"
#include "platform/core/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {
// wDayOfWeek is left at 0 because the conversions ignore it on input.
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0)
{
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}
}  // namespace

TEST(LocalTime, FileTimeRoundTripAndEpoch)
{
    SYSTEMTIME st = Make(1970, 1, 1, 0, 0, 0);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // The Unix epoch lies 11644473600 seconds after 1601-01-01, and each second is 10^7 intervals,
    // which gives this count.
    EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ULL);

    // A leap day just before midnight survives the round trip with its milliseconds, and the day
    // of the week is filled in on output.
    SYSTEMTIME in = Make(2024, 2, 29, 23, 59, 58, 765), out{};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    EXPECT_EQ(out.wYear, 2024);
    EXPECT_EQ(out.wMonth, 2);
    EXPECT_EQ(out.wDay, 29);
    EXPECT_EQ(out.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(out.wHour, 23);
    EXPECT_EQ(out.wSecond, 58);
    EXPECT_EQ(out.wMilliseconds, 765);

    // Each case is invalid for a different reason: 2023 has no February 29, month 13, hour 24, and
    // a year before 1601.
    for (SYSTEMTIME bad : {Make(2023, 2, 29, 0, 0, 0), Make(2024, 13, 1, 0, 0, 0), Make(2024, 1, 1, 24, 0, 0),
                           Make(1600, 1, 1, 0, 0, 0)}) {
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(LocalTime, LocalFollowsTheTimeZone)
{
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    // With TZ=UTC the local and system clocks agree, so the hours match and the shifted file time
    // equals the original.
    EXPECT_EQ(utc.wHour, local.wHour);  // TZ=UTC
    FILETIME now, shifted;
    GetSystemTimeAsFileTime(&now);
    ASSERT_TRUE(FileTimeToLocalFileTime(&now, &shifted));
    EXPECT_EQ(now.dwLowDateTime, shifted.dwLowDateTime);

    // EST5 puts local time five hours behind UTC with no daylight rule, so the local file time is
    // 5*3600*10^7 = 180000000000 intervals smaller; tzset makes the new TZ take effect, and UTC is
    // restored afterwards for the other tests.
    setenv("TZ", "EST5", 1);
    tzset();
    ASSERT_TRUE(FileTimeToLocalFileTime(&now, &shifted));
    ULONGLONG a = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    ULONGLONG b = (static_cast<ULONGLONG>(shifted.dwHighDateTime) << 32) | shifted.dwLowDateTime;
    EXPECT_EQ(a - b, 5ULL * 3600 * 10000000);
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(DatePicture, PicturesAndDefaults)
{
    SYSTEMTIME st = Make(2024, 3, 9, 14, 5, 7);
    struct Case {
        const char16_t *picture;
        const char16_t *want;
        bool date;
    };
    // Text in single quotes is copied literally and '' gives one quote; an unknown letter such as
    // x passes through as it is; t is the first letter of AM/PM.
    const Case cases[] = {
        {u"yyyy-MM-dd", u"2024-03-09", true},
        {u"d/M/yy", u"9/3/24", true},
        {u"ddd dddd MMM MMMM", u"Sat Saturday Mar March", true},
        {u"'day' d 'o''clock' ''", u"day 9 o'clock '", true},
        {u"HH:mm:ss", u"14:05:07", false},
        {u"h:m:s t tt", u"2:5:7 P PM", false},
        {u"hh 'h' x", u"02 h x", false},
    };
    for (const auto &c : cases) {
        std::u16string got = c.date ? velt::platform::FormatDatePicture(st, c.picture)
                                    : velt::platform::FormatTimePicture(st, c.picture);
        EXPECT_EQ(got, c.want);
    }
    char16_t w[64];
    // The default short date is M/d/yyyy, and the count includes the terminator: "3/9/2024" is 8
    // characters plus 1, which gives 9.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, w, 64), 9);
    EXPECT_EQ(std::u16string(w), u"3/9/2024");
    EXPECT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, w, 64), 0);
    EXPECT_EQ(std::u16string(w), u"Saturday, March 9, 2024");
    char a[64];
    EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, a, 64), 0);
    EXPECT_STREQ(a, "2:05:07 PM");
    SYSTEMTIME midnight = Make(2024, 1, 1, 0, 0, 0);
    EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &midnight, nullptr, a, 64), 0);
    EXPECT_STREQ(a, "12:00 AM");
    EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &midnight, nullptr, a, 64), 0);
    // In the forced 24-hour form, midnight's hour is "0" without padding, while the 12-hour form
    // above shows it as "12".
    EXPECT_STREQ(a, "0:00:00");

    // The day of the week is computed, whatever the caller left in it.
    SYSTEMTIME unset = st;
    // 0xCCCC is no valid day of the week; the long date still says Saturday, because the day is
    // worked out from the date.
    unset.wDayOfWeek = 0xCCCC;
    EXPECT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &unset, nullptr, w, 64), 0);
    EXPECT_EQ(std::u16string(w), u"Saturday, March 9, 2024");

    // Size query and a buffer that is too small.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "yyyy", nullptr, 0), 5);
    // "yyyy" needs 5 units with its terminator, as the size query above shows, so a buffer of 4
    // fails with 0.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "yyyy", a, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
