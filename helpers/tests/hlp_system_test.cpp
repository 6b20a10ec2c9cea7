// Tests of the date/time, system, random and window helpers (TZ=UTC).
#include "helpers/hlp_c.h"
#include "platform/kernel/wait.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using velthlps::hlp_c;

TEST(HlpSystem, DateAndTimeText)
{
    SYSTEMTIME st{2024, 3, 0, 9, 14, 5, 7, 0};
    char buf[64];
    ASSERT_TRUE(hlp_c::gettimeformatA(buf, sizeof buf, &st));
    EXPECT_STREQ(buf, "2:05:07 PM");
    ASSERT_TRUE(hlp_c::getdateformatA(buf, sizeof buf, &st, false));
    EXPECT_STREQ(buf, "3/9/2024");
    ASSERT_TRUE(hlp_c::getdateformatA(buf, sizeof buf, &st, true));
    EXPECT_STREQ(buf, "Saturday, March 9, 2024");
    ASSERT_TRUE(hlp_c::getdatetimeA(buf, sizeof buf, &st));
    EXPECT_STREQ(buf, "3/9/2024 2:05:07 PM");
    char16_t w[8];
    ASSERT_TRUE(hlp_c::getdatetimeW(w, 8, &st));  // cut to the size
    EXPECT_EQ(std::u16string(w), u"3/9/202");
    EXPECT_FALSE(hlp_c::getdatetimeA(nullptr, 10, &st));

    // Now: the time of day in UTC.
    ASSERT_TRUE(hlp_c::getdatetimeA(buf, sizeof buf));
    EXPECT_NE(std::strchr(buf, ' '), nullptr);
}

TEST(HlpSystem, OsAndMessages)
{
    DWORD major = 99, minor = 99, build = 99;
    EXPECT_TRUE(hlp_c::getosversion(&major, &minor, &build));
    EXPECT_GT(major, 0u);
    EXPECT_TRUE(hlp_c::getosversion(nullptr, nullptr, nullptr));
    int kind = hlp_c::getoskind();
    EXPECT_TRUE(kind == 1 || kind == 5 || kind == 6 || kind == 8);

    char buf[64];
    ASSERT_TRUE(hlp_c::getsystemmessageA(buf, sizeof buf, ERROR_SHARING_VIOLATION, nullptr));
    EXPECT_STREQ(buf, "The file is in use by another process.");
    EXPECT_EQ(std::strpbrk(buf, "\r\n"), nullptr);
    EXPECT_FALSE(hlp_c::getsystemmessageA(buf, sizeof buf, 0xDEAD, nullptr));
    char16_t w[10];
    ASSERT_TRUE(hlp_c::getsystemmessageW(w, 10, ERROR_ACCESS_DENIED, nullptr));
    EXPECT_EQ(std::u16string(w), u"Access is");
}

TEST(HlpRandom, RepeatableSequence)
{
    hlp_c::setrandomseed(0);
    EXPECT_EQ(hlp_c::random(65536), 6811);
    hlp_c::setrandomseed(0);
    EXPECT_EQ(hlp_c::random(100), 11);  // same step, modulo 100
    hlp_c::setrandomseed(1234);
    int first = hlp_c::random(1000);
    hlp_c::setrandomseed(1234);
    EXPECT_EQ(hlp_c::random(1000), first);
    EXPECT_EQ(hlp_c::random(0), 0);  // no division by zero
    for (int i = 0; i < 1000; ++i) {
        int r = hlp_c::random(7);
        EXPECT_TRUE(r >= 0 && r < 7);
    }

    velthlps::CRandomSeed seed;
    char s[33];
    velthlps::CRandomSeed::GenerateRandomString(s, 32);
    EXPECT_EQ(std::strlen(s), 32u);
    for (char c : std::string(s))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_LT(velthlps::CRandomSeed::RandomNumber(), 65535);
}

TEST(HlpSystem, PreciseSleepSleepsTheTime)
{
    auto start = std::chrono::steady_clock::now();
    auto cpuStart = std::clock();
    hlp_c::precisesleep(30);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 30);
    // It sleeps: far less processor time than wall time.
    EXPECT_LT(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC * 1000.0, 15.0);
}

namespace {
int g_handled = 0;
LRESULT CountingProc(HWND, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_NULL + 0x400)
        ++g_handled;
    return 0;
}
}  // namespace

TEST(HlpSystem, WindowsAndPumpingWait)
{
    velt::testing::TempEnv env;  // a window directory of its own: other tests publish the same title
    HWND w = CreateWindowW(u"VeltTestClass", u"Quorvel for Networks/SMTP MTA", 0, nullptr, CountingProc, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(hlp_c::findwindowW(u"quorvel for networks", nullptr), w);
    EXPECT_EQ(hlp_c::findwindowW(nullptr, u"VELTTEST"), w);
    EXPECT_EQ(hlp_c::findwindowW(u"Quorvel", u"Other"), nullptr);
    EXPECT_EQ(hlp_c::findwindowW(nullptr, nullptr), nullptr);
    EXPECT_TRUE(hlp_c::windowexistsA("Quorvel for Networks/SMTP MTA", nullptr));
    EXPECT_EQ(hlp_c::waitforwindowW(u"Quorvel", nullptr), w);
    EnableWindow(w, FALSE);
    EXPECT_FALSE(hlp_c::windowexistsW(u"Quorvel", nullptr));  // disabled windows do not count
    EnableWindow(w, TRUE);

    // Messages posted before and during the wait are dispatched. The wait
    // counts whole milliseconds of the tick count, so it is measured on that
    // clock: a finer one can see 39.x ms between two ticks 40 apart.
    PostMessageW(w, 0x400, 0, 0);
    ULONGLONG start = GetTickCount64();
    hlp_c::waitwithmessages(40);
    ULONGLONG ms = GetTickCount64() - start;
    EXPECT_EQ(g_handled, 1);
    EXPECT_GE(ms, 40u);
    DestroyWindow(w);
    EXPECT_FALSE(hlp_c::windowexistsW(u"Quorvel", nullptr));
}
