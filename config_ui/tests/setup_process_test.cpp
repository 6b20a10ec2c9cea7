// Tests of "setup:<part>" as real processes: one sheet per part across
// processes, raised by a second start and closed by "setup:close". The
// sheets run without a display here (VELT_UI=headless).
#include "service/tests/app_fixture.h"

#include "platform/kernel/event.h"
#include "platform/mutex/named_mutex.h"
#include "platform/window/window_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using velt::testing::AppEnv;
using velt::testing::CountOf;
using velt::testing::WaitFor;
using velt::testing::Zqmta;

const char kPbcnTitle[] = "Public contacts - Quorvel MTA configuration";

bool SheetShown(const char *title) { return FindWindowInAnyProcess(title, "#32770", nullptr) != FALSE; }

// MutexFree - nobody holds the named mutex (it is taken and given back).
bool MutexFree(const char *name)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    bool free = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
    if (free)
        ReleaseMutex(mutex);
    CloseHandle(mutex);
    return free;
}

class SetupProcess : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELT_UI", "headless", 1); }
    void TearDown() override { unsetenv("VELT_UI"); }
    AppEnv env;
};

TEST_F(SetupProcess, ASecondStartOfThePartRaisesTheFirstSheetAndEnds)
{
    Zqmta first({"-setup:pbcn"});
    ASSERT_TRUE(WaitFor([] { return SheetShown(kPbcnTitle); }));
    EXPECT_FALSE(MutexFree("Quorvel_MTA_pbcn"));

    Zqmta second({"-setup:PBCN"});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(WaitFor([&] { return CountOf(env.serviceLog(), "Setup: sheet 4 brought to the front.") == 1; }))
        << env.serviceLog();
    EXPECT_TRUE(first.Running());
    // Another part is not disturbed by the message: it opens its own sheet.
    Zqmta ocr({"-setup:ocr"});
    ASSERT_TRUE(WaitFor([] { return SheetShown("OCR - Quorvel MTA configuration"); }));
    EXPECT_EQ(CountOf(env.serviceLog(), "brought to the front"), 1);
}

TEST_F(SetupProcess, CloseEndsEveryOpenSheetAsOkAndFreesTheirLocks)
{
    Zqmta pbcn({"-setup:pbcn"});
    Zqmta cover({"-setup:cover"});
    ASSERT_TRUE(WaitFor([] { return SheetShown(kPbcnTitle); }));
    ASSERT_TRUE(WaitFor([] { return SheetShown("Cover pages - Quorvel MTA configuration"); }));

    Zqmta close({"-setup:close"});
    EXPECT_EQ(close.Wait(), 0);
    EXPECT_EQ(pbcn.Wait(), 0) << env.serviceLog();
    EXPECT_EQ(cover.Wait(), 0) << env.serviceLog();
    EXPECT_FALSE(SheetShown(kPbcnTitle));
    EXPECT_TRUE(MutexFree("Quorvel_MTA_pbcn"));
    EXPECT_TRUE(MutexFree("Quorvel_MTA_cover"));
}

}  // namespace
