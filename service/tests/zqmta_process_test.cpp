// Tests of the program zqmta as a real process in a desktop run, under a
// private program folder and machine root.
#include "service/tests/app_fixture.h"

#include "platform/kernel/event.h"
#include "platform/mutex/named_mutex.h"
#include "platform/window/window_directory.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using velt::testing::AppEnv;
using velt::testing::CountOf;
using velt::testing::WaitFor;
using velt::testing::Zqmta;
using velt::testing::Started;
using velt::testing::WorkerEvents;

// SheetStandIn - an open configuration sheet of another process: holds the
// part's mutex and a published window that takes the setup message.
class SheetStandIn {
public:
    explicit SheetStandIn(const char *mutexName)
    {
        setup_ = RegisterWindowMessageA("Lintrel_msg_setupwindows");
        mutex_ = CreateMutexA(nullptr, FALSE, mutexName);
        EXPECT_EQ(WaitForSingleObject(mutex_, 0), WAIT_OBJECT_0);
        window_ = CreateWindowW(u"#32770", u"Configuration", 0, nullptr, nullptr, nullptr);
        EXPECT_TRUE(PublishTopLevelWindow(window_));
    }
    ~SheetStandIn()
    {
        Close();
        CloseHandle(mutex_);
        DestroyWindow(window_);
    }
    // NextSetupMessage - "<wParam> <lParam>" of the next setup message ("" after
    // two minutes, which only turn a message that never comes into a failure).
    std::string NextSetupMessage()
    {
        ULONGLONG deadline = GetTickCount64() + 120000;
        while (GetTickCount64() < deadline) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (msg.message == setup_)
                    return std::to_string(msg.wParam) + " " + std::to_string(msg.lParam);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
        return "";
    }
    // Close - the sheet closes: its mutex is released, its window stays.
    void Close()
    {
        if (!closed_)
            ReleaseMutex(mutex_);
        closed_ = true;
    }

private:
    UINT setup_;
    HANDLE mutex_;
    HWND window_;
    bool closed_ = false;
};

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
    for (const char *worker : {"DloadThread", "SmsThread"})
        EXPECT_GE(WorkerEvents(log, worker, "started"), 1) << worker;
    EXPECT_NE(log.find("UploadThread: started."), std::string::npos);

    zqmta.Signal(GetParam());
    EXPECT_EQ(zqmta.Wait(), 0);
    EXPECT_FALSE(env.exists("mtastat.txt"));
    log = env.serviceLog();
    EXPECT_NE(log.find("All threads stopped."), std::string::npos);
    EXPECT_NE(log.find("OnFileExit _ out."), std::string::npos);
    EXPECT_EQ(CountOf(log, "OnFileExit _ in."), 1);
}

// SIGHUP: the terminal it was started from closed.
INSTANTIATE_TEST_SUITE_P(Signals, DesktopRun, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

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
    EXPECT_TRUE(WaitFor([&] { return WorkerEvents(env.serviceLog(), "DloadThread", "stopped") == 1; }));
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
    EXPECT_EQ(zqmta.Wait(), 1);  // a failed start, not a success
    EXPECT_FALSE(env.exists("mtastat.txt"));
}

TEST(SetupMode, APartOpensItsSheetUnlessItIsOpenElsewhere)
{
    AppEnv env;
    // Part names are found without regard to case.
    Zqmta ocr({"-setup:OCR"});
    EXPECT_EQ(ocr.Wait(), 0);
    EXPECT_NE(env.serviceLog().find("configuration interface (part 'ocr') is not available"), std::string::npos);

    // The sheet of "pbcn" is open in this process: nothing opens there, and
    // this sheet is asked to come to the front.
    SheetStandIn sheet("Quorvel_MTA_pbcn");
    Zqmta pbcn({"/setup:pbcn"});
    EXPECT_EQ(pbcn.Wait(), 0);
    EXPECT_EQ(env.serviceLog().find("part 'pbcn'"), std::string::npos);
    EXPECT_EQ(sheet.NextSetupMessage(), "4 0");
    sheet.Close();

    // "close" with no sheet open ends; nothing runs the service. It waits
    // only for sheets it asked to close (up to a minute each, six parts):
    // waiting for all of them would outlast the test's time-out.
    Zqmta close({"-setup:close"});
    EXPECT_EQ(close.Wait(), 0);
    EXPECT_FALSE(env.exists("mtastat.txt"));
}

TEST(SetupMode, CloseAsksAnOpenSheetThreeTimesAndEndsOnceItClosed)
{
    AppEnv env;
    SheetStandIn sheet("Quorvel_MTA_cover");
    Zqmta close({"-setup:close"});
    EXPECT_EQ(sheet.NextSetupMessage(), "3 1");
    sheet.Close();  // the sheet closes: its mutex is free
    EXPECT_EQ(sheet.NextSetupMessage(), "3 1");
    EXPECT_EQ(sheet.NextSetupMessage(), "3 1");
    EXPECT_EQ(close.Wait(), 0);
}

TEST(SetupMode, SetupWithoutAPartRunsTheService)
{
    AppEnv env;
    Zqmta zqmta({"-setup"});
    ASSERT_TRUE(Started(env, 1));
    zqmta.Signal(SIGTERM);
    EXPECT_EQ(zqmta.Wait(), 0);
}
