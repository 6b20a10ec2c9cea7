// Tests of the program zqmta as a real process in a desktop run, under a
// private program folder and machine root.
#include "service/tests/app_fixture.h"

#include "platform/kernel/event.h"
#include "platform/mutex/named_mutex.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using velt::testing::AppEnv;
using velt::testing::CountOf;
using velt::testing::WaitFor;
using velt::testing::Zqmta;
using velt::testing::Started;

}  // namespace

class DesktopRun : public ::testing::TestWithParam<int> {};

TEST_P(DesktopRun, StartsItsThreadsWritesTheStatusFileAndEndsCleanlyOnTheSignal)
{
    AppEnv env;
    Zqmta zqmta;
    ASSERT_TRUE(Started(env, 1));
    EXPECT_EQ(env.read(env.file("mtastat.txt")).rfind("Item|Status\r\n", 0), 0u);
    // The queue counts follow at the next save.
    EXPECT_TRUE(WaitFor([&] {
        std::string status = env.read(env.file("mtastat.txt"));
        return status.find("1000|Jobs waiting (incoming)|0\r\n") != std::string::npos &&
               status.find("1006|Jobs waiting (outgoing)|0\r\n") != std::string::npos;
    }));
    std::string log = env.serviceLog();
    for (const char *worker : {"DloadThread", "UploadThread", "SmsThread"})
        EXPECT_NE(log.find(std::string(worker) + ": idle worker started."), std::string::npos) << worker;

    zqmta.Signal(GetParam());
    EXPECT_EQ(zqmta.Wait(), 0);
    EXPECT_FALSE(env.exists("mtastat.txt"));
    log = env.serviceLog();
    EXPECT_NE(log.find("All threads stopped."), std::string::npos);
    EXPECT_NE(log.find("OnFileExit _ out."), std::string::npos);
    EXPECT_EQ(CountOf(log, "OnFileExit _ in."), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopRun, ::testing::Values(SIGINT, SIGTERM));

TEST(DesktopInstances, ASecondInstanceEndsWith9997AndAfterSigkillANewOneStarts)
{
    AppEnv env;
    auto first = std::make_unique<Zqmta>();
    ASSERT_TRUE(Started(env, 1));

    Zqmta second;
    int status = second.Wait();
    EXPECT_NE(status, 0);
    EXPECT_EQ(status, 9997 & 0xFF);
    std::string log = env.serviceLog();
    EXPECT_NE(log.find("already running (exit code 1066, service-specific code 9997)"), std::string::npos);
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(env.exists("mtastat.txt"));
    EXPECT_EQ(CountOf(log, "OnFileExit _ in."), 0);  // the first was left alone

    // A killed instance holds nothing: neither the mutex nor its window.
    first->Signal(SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    Zqmta third;
    ASSERT_TRUE(Started(env, 2));
    EXPECT_TRUE(third.Running());
    third.Signal(SIGTERM);
    EXPECT_EQ(third.Wait(), 0);
}

TEST(DesktopMarkers, WakeMarkersAreDeletedAndTheRestartMarkerRestartsTheWorkersInProcess)
{
    AppEnv env;
    Zqmta zqmta;
    ASSERT_TRUE(Started(env, 1));
    env.touch("qlxmta.outproc");
    env.touch("qlxmta.inproc");
    EXPECT_TRUE(WaitFor([&] { return !env.exists("qlxmta.outproc") && !env.exists("qlxmta.inproc"); }));

    env.touch("qlxmta.rst");
    EXPECT_TRUE(WaitFor([&] { return !env.exists("qlxmta.rst"); }));
    // The workers stop, and after the pause of 5 seconds start again, in the same process.
    EXPECT_TRUE(WaitFor([&] { return CountOf(env.serviceLog(), "DloadThread: idle worker stopped.") == 1; }));
    EXPECT_TRUE(Started(env, 2));
    EXPECT_TRUE(zqmta.Running());
    zqmta.Signal(SIGINT);
    EXPECT_EQ(zqmta.Wait(), 0);
}

TEST(DesktopStart, WithoutItsResourceLibraryTheProgramEndsAtOnce)
{
    AppEnv env;
    std::filesystem::remove(env.file("zqmtares.dll"));
    Zqmta zqmta;
    EXPECT_EQ(zqmta.Wait(), 0);
    EXPECT_FALSE(env.exists("mtastat.txt"));
}

TEST(SetupMode, APartOpensItsSheetUnlessItIsOpenElsewhere)
{
    AppEnv env;
    // Part names are found without regard to case.
    Zqmta ocr({"-setup:OCR"});
    EXPECT_EQ(ocr.Wait(), 0);
    EXPECT_NE(env.serviceLog().find("configuration interface (part 'ocr') is not available"), std::string::npos);

    // The sheet of "pbcn" is open in another process: nothing opens here.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Quorvel_MTA_pbcn");
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    Zqmta pbcn({"/setup:pbcn"});
    EXPECT_EQ(pbcn.Wait(), 0);
    EXPECT_EQ(env.serviceLog().find("part 'pbcn'"), std::string::npos);
    ReleaseMutex(mutex);
    CloseHandle(mutex);

    // "close" with no sheet open ends at once; nothing runs the service.
    ULONGLONG start = GetTickCount64();
    Zqmta close({"-setup:close"});
    EXPECT_EQ(close.Wait(), 0);
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_FALSE(env.exists("mtastat.txt"));
}

TEST(SetupMode, SetupWithoutAPartRunsTheService)
{
    AppEnv env;
    Zqmta zqmta({"-setup"});
    ASSERT_TRUE(Started(env, 1));
    zqmta.Signal(SIGTERM);
    EXPECT_EQ(zqmta.Wait(), 0);
}
