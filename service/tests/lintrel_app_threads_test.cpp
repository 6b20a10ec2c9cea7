// Tests of the application's life cycle in one process, with real threads:
// the service body runs on its own thread (as in a desktop run) with
// workers that count their passes, driven by marker files and ended by the
// close of the status window.
#include "service/process_statics.h"

#include "helpers/thin_thread.h"
#include "platform/core/paths.h"
#include "platform/serverdb/veltdb.h"
#include "service/null_reports.h"
#include "service/tests/app_fixture.h"

#include "tests/e2e/small_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <fstream>
#include <thread>

namespace {

using velt::testing::AppEnv;
using velt::testing::WaitFor;

// CountingThread - a worker that counts. It passes only when woken (its
// first pass aside): the application's periods of 5 and 10 s are dropped, so
// a pass that a test sees after a marker comes from the wake, however slow
// the machine is.
class CountingThread : public CThinThread {
public:
    ~CountingThread() override { Close(); }
    BOOL StartWork() override
    {
        interval = -1;
        ++starts;
        return TRUE;
    }
    void DoWork() override { ++passes; }
    void EndWork() override { ++ends; }
    std::atomic<int> starts{0}, passes{0}, ends{0};
};

// Counters - the counts of the workers the factory made last (the
// counters outlive the thread objects, which the application deletes).
struct Counters {
    std::atomic<CountingThread *> download{nullptr}, upload{nullptr}, sms{nullptr};
};

// RunningApp - the process's objects with counting workers, the
// application running on its own thread until its window closes.
class RunningApp {
public:
    // RunningApp - `adjust` may replace more of the factory's entries.
    explicit RunningApp(const std::function<void(AppComponentFactory &)> &adjust = nullptr)
    {
        factory_ = DefaultAppComponents();
        factory_.makeDownloadThread = [this](const AppThreadContext &) { return Make(counters_.download); };
        factory_.makeUploadThread = [this](const AppThreadContext &) { return Make(counters_.upload); };
        factory_.makeSmsThread = [this](const AppThreadContext &) { return Make(counters_.sms); };
        if (adjust)
            adjust(factory_);
        statics_ = std::make_unique<CProcessStatics>(factory_);
        thread_ = std::thread([this] {
            exitStatus_ = statics_->Run("");
            ended_ = true;
        });
    }
    ~RunningApp()
    {
        Close();
        statics_.reset();
    }
    CLintrelApp &App() { return statics_->App(); }
    CountingThread &Download() { return *counters_.download; }
    CountingThread &Upload() { return *counters_.upload; }
    CountingThread &Sms() { return *counters_.sms; }
    // WaitRunning - the main thread has started the workers, each has made
    // its first pass, and the start is finished (the status file shows the
    // service idle).
    bool WaitRunning()
    {
        std::string statusFile = velt::platform::ProgramFolder() + "/mtastat.txt";
        return WaitFor([&] {
            for (auto *slot : {&counters_.download, &counters_.upload, &counters_.sms})
                if (!slot->load() || !slot->load()->passes)
                    return false;
            std::ifstream in(statusFile);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("1002|MTA service|Idle") != std::string::npos;
        });
    }
    // Close - close the status window as the user would; wait for the end.
    void Close()
    {
        if (!thread_.joinable())
            return;
        WaitFor([this] { return ended_ || (GetStatusWindow() && GetStatusWindow()->IsWindow()); });
        if (auto window = GetStatusWindow())
            PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
        thread_.join();
    }
    int ExitStatus() const { return exitStatus_; }
    // Ended - the run returned (by itself, or after Close).
    bool Ended() const { return ended_; }

private:
    std::unique_ptr<CThinThread> Make(std::atomic<CountingThread *> &slot)
    {
        auto t = std::make_unique<CountingThread>();
        slot = t.get();
        return t;
    }

    AppComponentFactory factory_;
    Counters counters_;
    std::unique_ptr<CProcessStatics> statics_;
    std::thread thread_;
    std::atomic<int> exitStatus_{-1};
    std::atomic<bool> ended_{false};
};

}  // namespace

TEST(AppLifecycleThreads, HundredMarkerFilesWakeTheirThreadsAndTheCloseEndsEverything)
{
    AppEnv env;
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    app.App().GetMainThread()->interval = 10;  // tick every 10 ms instead of every second
    app.App().GetMainThread()->WakeUp();

    /*
     * Each marker is deleted by the main thread and wakes its worker (which
     * passes on nothing else).
     */
    for (int i = 0; i < 100; ++i) {
        const bool download = i % 2 == 0;
        CountingThread &worker = download ? app.Download() : app.Upload();
        int before = worker.passes;
        env.touch(download ? "qlxmta.outproc" : "qlxmta.inproc");
        ASSERT_TRUE(WaitFor([&] { return worker.passes > before; })) << "marker " << i;
        ASSERT_TRUE(WaitFor([&] { return !env.exists(download ? "qlxmta.outproc" : "qlxmta.inproc"); }));
    }

    app.Close();
    EXPECT_EQ(app.ExitStatus(), 0);
    EXPECT_FALSE(env.exists("mtastat.txt"));
    EXPECT_EQ(app.Download().ends, 1);
    EXPECT_EQ(app.Upload().ends, 1);
    EXPECT_EQ(app.Sms().ends, 1);
    std::string log = env.serviceLog();
    EXPECT_NE(log.find("All threads stopped."), std::string::npos);
    EXPECT_NE(log.find("OnFileExit _ out."), std::string::npos);
}

TEST(AppLifecycleThreads, BothWakeMarkersInOneTickWakeBothThreads)
{
    AppEnv env;
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    int download = app.Download().passes, upload = app.Upload().passes;
    env.touch("qlxmta.outproc");
    env.touch("qlxmta.inproc");
    ASSERT_TRUE(WaitFor([&] { return !env.exists("qlxmta.outproc") && !env.exists("qlxmta.inproc"); }));
    EXPECT_TRUE(WaitFor([&] { return app.Download().passes > download && app.Upload().passes > upload; }));
}

TEST(AppLifecycleThreads, ADesktopRestartStopsAndStartsTheWorkersOnceAtATime)
{
    AppEnv env;
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    app.App().GetMainThread()->restartPauseMs = 3000;
    app.App().GetMainThread()->interval = 10;
    app.App().GetMainThread()->WakeUp();

    env.touch("qlxmta.rst");
    ASSERT_TRUE(WaitFor([&] { return app.App().GetMainThread()->IsRestartRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return !env.exists("qlxmta.rst"); }));
    // A marker that comes while the restart runs is deleted and ignored.
    env.touch("qlxmta.rst");
    ASSERT_TRUE(WaitFor([&] { return !env.exists("qlxmta.rst"); }));
    ASSERT_TRUE(WaitFor([&] { return !app.App().GetMainThread()->IsRestartRunning(); }));

    // Stopped and started once, not twice. A worker counts its start on its
    // own thread, which may run after the restart has ended: wait for it.
    EXPECT_TRUE(WaitFor([&] { return app.Download().starts == 2 && app.Sms().starts == 2; }));
    EXPECT_EQ(app.Download().starts, 2);
    EXPECT_EQ(app.Download().ends, 1);
    EXPECT_EQ(app.Sms().starts, 2);
    std::string log = env.serviceLog();
    EXPECT_EQ(velt::testing::CountOf(log, "Configuration freed."), 1);
    EXPECT_NE(log.find("a restart is already in progress; marker ignored."), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return env.read(env.file("mtastat.txt")).find("1002|MTA service|Idle") != std::string::npos; }));
}

TEST(AppLifecycleThreads, TheCloseCutsARestartShortAndStartsNoWorkerAfterIt)
{
    AppEnv env;
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    app.App().GetMainThread()->restartPauseMs = 600000;
    env.touch("qlxmta.rst");
    ASSERT_TRUE(WaitFor([&] { return app.App().GetMainThread()->IsRestartRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return velt::testing::CountOf(env.serviceLog(), "Configuration freed.") == 1; }));

    // The close must not sit out the ten minutes of the restart's pause:
    // longer than the test may run, so such a close fails it by its time-out.
    app.Close();
    EXPECT_FALSE(app.App().GetMainThread()->IsRestartRunning());
    EXPECT_FALSE(app.App().StartWorkerThreads());  // after the shutdown nothing starts
    EXPECT_EQ(app.Download().starts, 1);  // stopped by the restart, never started again
    EXPECT_EQ(app.Download().ends, 1);
}

TEST(AppLifecycleThreads, TheSharedDatabaseSessionStaysValidForItsHolderAfterTheRelease)
{
    AppEnv env;
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    std::shared_ptr<CDbSession> held = GetSharedDbSession();
    ASSERT_TRUE(held);
    app.App().CleanupWorkerThreads();
    EXPECT_FALSE(GetSharedDbSession());  // released: users see none, not a dangling one
    EXPECT_NE(held->GetDatabase(), nullptr);
    EXPECT_TRUE(app.App().StartWorkerThreads());
    EXPECT_TRUE(GetSharedDbSession());  // made again before the SMS thread runs
}

TEST(AppLifecycleThreads, QueueCountsShowTheIncomingAndTheOutgoingWithPendingJobs)
{
    AppEnv env;
    std::filesystem::create_directories(env.program() / "out" / "pending");
    for (const char *name : {"in/a.sfm", "in/b.SFM", "in/c.txt", "out/d.sfm", "out/pending/e.sfm", "out/pending/f.sfm"})
        std::ofstream(env.program() / name) << "job";
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    EXPECT_TRUE(WaitFor([&] {
        std::string status = env.read(env.file("mtastat.txt"));
        return status.find("1000|Jobs waiting (incoming)|2\r\n") != std::string::npos &&
               status.find("1006|Jobs waiting (outgoing)|3\r\n") != std::string::npos;
    }));
}

TEST(AppLifecycleThreads, ARestartMarkerLeftFromBeforeIsDeletedAtStartWithoutARestart)
{
    AppEnv env;
    env.touch("qlxmta.rst");
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    EXPECT_FALSE(env.exists("qlxmta.rst"));
    EXPECT_FALSE(app.App().GetMainThread()->IsRestartRunning());
    EXPECT_EQ(app.Download().starts, 1);
    EXPECT_EQ(app.Download().ends, 0);
}

// A link where "in/unprocessed" belongs (another account's doing: "in" is
// shared) is renamed out of the way, never followed; a folder of ours is
// made and the workers start.
TEST(AppLifecycleThreads, ALinkInPlaceOfTheUnprocessedFolderIsSetAside)
{
    AppEnv env;
    const auto in = env.program() / "in";
    std::filesystem::create_directories(env.root() / "elsewhere");
    std::filesystem::create_symlink(env.root() / "elsewhere", in / "unprocessed");
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    EXPECT_TRUE(WaitFor([&] { return app.Download().starts == 1; }));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(in / "unprocessed")));
    EXPECT_TRUE(std::filesystem::is_symlink(in / "unprocessed.bad"));
    EXPECT_TRUE(std::filesystem::is_empty(env.root() / "elsewhere"));
}

// A file where "in/unprocessed" belongs, with ".bad" and a hundred
// numbered set-aside names beside it taken (all another account needs to
// plant in "in"): it is still set aside, under a random name, and the start
// goes on.
TEST(AppLifecycleThreads, TakenSetAsideNamesNeverKeepTheUnprocessedFolderFromBeingMade)
{
    AppEnv env;
    const auto in = env.program() / "in";
    std::ofstream(in / "unprocessed") << "no folder";
    std::ofstream(in / "unprocessed.bad") << "taken";
    for (int i = 1; i < 100; ++i)
        std::ofstream(in / ("unprocessed.bad." + std::to_string(i))) << "taken";
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    EXPECT_TRUE(WaitFor([&] { return app.Download().starts == 1; }));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(in / "unprocessed")));
    int asideUnderNewNames = 0;
    for (const auto &e : std::filesystem::directory_iterator(in)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("unprocessed.bad.", 0) == 0 && name.size() == 16 + 32 &&
            env.read(e.path()) == "no folder")
            ++asideUnderNewNames;
    }
    EXPECT_EQ(asideUnderNewNames, 1);
    EXPECT_EQ(env.read(env.file("ltmta.txt")).find("Could not create the folder 'unprocessed'."), std::string::npos);
}

TEST(AppLifecycleThreads, WithoutTheUnprocessedFolderTheMainThreadStaysIdle)
{
    AppEnv env;
    // A file where "in/unprocessed" belongs, in an "in" on a file system
    // mounted read-only (which root cannot write either), keeps the main
    // thread from making that folder or setting the file aside.
    const auto in = env.program() / "in";
    e2e::SmallDisk disk(in, 1 << 20);
    if (!disk.why().empty())
        GTEST_SKIP() << disk.why();
    std::ofstream(in / "unprocessed") << "no folder";
    ASSERT_TRUE(disk.ReadOnly());
    RunningApp app;
    ASSERT_TRUE(WaitFor([&] {
        return env.read(env.file("ltmta.txt")).find("Could not create the folder 'unprocessed'.") != std::string::npos;
    }));
    EXPECT_EQ(app.Download().starts, 0);  // no worker was started
    app.Close();
    EXPECT_EQ(app.ExitStatus(), 0);
}

TEST(AppLifecycleThreads, TheWindowsCommandsWakeTheWorkersAndExit)
{
    AppEnv env;
    RunningApp app;
    ASSERT_TRUE(app.WaitRunning());
    HWND window = GetStatusWindow()->Handle();
    int download = app.Download().passes, upload = app.Upload().passes;
    PostMessageW(window, WM_COMMAND, 32771, 0);
    PostMessageW(window, WM_COMMAND, 32772, 0);
    EXPECT_TRUE(WaitFor([&] { return app.Download().passes > download && app.Upload().passes > upload; }));
    PostMessageW(window, WM_COMMAND, 32773, 0);  // exit
    EXPECT_TRUE(WaitFor([&] { return !env.exists("mtastat.txt") && app.Download().ends == 1; }));
}

TEST(AppLifecycleThreads, ADatabaseThatCannotBeOpenedLeavesNoSharedSession)
{
    AppEnv env;
    // A folder where the database file belongs: the open fails.
    std::filesystem::create_directories(env.machine() / "serverdb" / "veltdb.sqlite");
    velt::serverdb::RegisterServer();
    CProcessStatics statics;
    EXPECT_FALSE(statics.App().AcquireDbSession());
    EXPECT_FALSE(GetSharedDbSession());
    EXPECT_NE(env.serviceLog().find("Could not open the server database"), std::string::npos);
}

TEST(AppLifecycleThreads, WithoutAReportGeneratorTheServiceRunsAllTheSame)
{
    AppEnv env;
    RunningApp app([](AppComponentFactory &factory) {
        factory.makeReports = [](IStatusInterface *) { return std::unique_ptr<IReports>(); };
    });
    ASSERT_TRUE(app.WaitRunning());
    app.Close();
    EXPECT_EQ(app.ExitStatus(), 0);
}

namespace {

// DescriptorHungryReports - a report generator that makes no report; the
// service body gives it the incoming folder right before it sets up the
// signal watcher, and there it uses up the process's descriptors but one:
// too few for the watcher, which needs two.
class DescriptorHungryReports : public CNullReports {
public:
    ~DescriptorHungryReports() override
    {
        for (int fd : held_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &limit_);
    }
    void SetInDir(const char *) override
    {
        // A small limit first, so that using it up takes few descriptors.
        getrlimit(RLIMIT_NOFILE, &limit_);
        rlimit small = limit_;
        small.rlim_cur = std::min<rlim_t>(limit_.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &small);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
        close(held_.back());
        held_.pop_back();
    }

private:
    rlimit limit_{};
    std::vector<int> held_;
};

}  // namespace

TEST(AppLifecycleThreads, ADesktopRunThatCannotWatchItsSignalsEndsWithAnErrorBeforeAnyWorker)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks of other threads need descriptors while
    // this test has used them up: they would report faults that are none.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    AppEnv env;
    RunningApp app([](AppComponentFactory &factory) {
        factory.makeReports = [](IStatusInterface *) { return std::make_unique<DescriptorHungryReports>(); };
    });
    // It ends by itself; a run that went on would start its workers.
    ASSERT_TRUE(WaitFor([&] { return app.Ended() || app.Download().starts > 0; }));
    ASSERT_TRUE(app.Ended()) << "a desktop run that SIGINT, SIGTERM and SIGHUP cannot end";
    EXPECT_NE(app.ExitStatus(), 0);
    EXPECT_EQ(app.Download().starts, 0);
    EXPECT_NE(env.serviceLog().find("ServiceRun: SIGINT, SIGTERM and SIGHUP could not be watched"), std::string::npos);
}
