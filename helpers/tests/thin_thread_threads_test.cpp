// thin_thread_threads_test.cpp - CThinThread with real threads.
#include "helpers/thin_thread.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// Worker - counts its calls and runs an optional hook inside DoWork.
class Worker : public CThinThread {
public:
    explicit Worker(BOOL autoDelete = FALSE) : CThinThread(autoDelete) {}
    ~Worker() override
    {
        Close();
        CloseHandle(passDone);
        CloseHandle(started);
    }

    BOOL StartWork() override
    {
        ++starts;
        SetEvent(started);
        return startResult;
    }
    void DoWork() override
    {
        int n = ++passes;
        if (hook)
            hook(n);
        SetEvent(passDone);
    }
    void EndWork() override { ++ends; }

    // WaitPasses - wait until at least n passes ran (false after two minutes,
    // which only turn a worker that never gets there into a failure).
    bool WaitPasses(int n)
    {
        while (passes.load() < n)
            if (WaitForSingleObject(passDone, 120000) != WAIT_OBJECT_0)
                return false;
        return true;
    }

    std::atomic<int> starts{0}, passes{0}, ends{0};
    BOOL startResult = TRUE;
    std::function<void(int)> hook;
    // WaitStarted - wait until StartWork ran (after a Resume).
    bool WaitStarted() { return WaitForSingleObject(started, 120000) == WAIT_OBJECT_0; }

    HANDLE passDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

struct EventHolder {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~EventHolder() { CloseHandle(h); }
};

TEST(ThinThread, StopBeforeResumeRunsNothing)
{
    Worker w;
    ASSERT_TRUE(w.Create(0, nullptr, 10));
    w.Stop(TRUE);
    EXPECT_TRUE(w.IsFinished());
    EXPECT_EQ(w.starts.load(), 0);
    EXPECT_EQ(w.passes.load(), 0);
    EXPECT_EQ(w.ends.load(), 0);
    w.Close();
}

TEST(ThinThread, WakesDuringAPassCountOnce)
{
    Worker w;
    EventHolder inPass, release;
    w.hook = [&](int n) {
        if (n == 1) {
            SetEvent(inPass.h);
            WaitForSingleObject(release.h, INFINITE);
        }
    };
    ASSERT_TRUE(w.Create(0, nullptr, -1));  // only wakes start a pass
    w.Resume();
    ASSERT_EQ(WaitForSingleObject(inPass.h, 120000), WAIT_OBJECT_0);
    for (int i = 0; i < 5; ++i)
        w.WakeUp();
    SetEvent(release.h);
    ASSERT_TRUE(w.WaitPasses(2));
    w.Stop(TRUE);  // the stop's own wake ends the loop without a pass
    EXPECT_EQ(w.passes.load(), 2);
    EXPECT_EQ(w.starts.load(), 1);
    EXPECT_EQ(w.ends.load(), 1);
}

// A pass blocked on something other than the wake event (a server's
// answer): Stop, with or without waiting, runs InterruptWaits on the
// stopping thread once the stop flag is set, which releases the pass; the
// thread then ends without another pass.
TEST(ThinThread, StopInterruptsAWaitOfThePass)
{
    class BlockedWorker : public Worker {
    public:
        EventHolder inPass, release;
        std::atomic<int> interrupts{0};
        std::atomic<bool> stopSeen{false};
        void InterruptWaits() override
        {
            stopSeen = IsStopRequested() != FALSE;
            ++interrupts;
            SetEvent(release.h);
        }
    };
    for (BOOL wait : {TRUE, FALSE}) {
        SCOPED_TRACE(wait ? "Stop(TRUE)" : "Stop(FALSE), then WaitForStop");
        BlockedWorker w;
        w.hook = [&](int) {
            SetEvent(w.inPass.h);
            WaitForSingleObject(w.release.h, INFINITE);
        };
        ASSERT_TRUE(w.Create(0, nullptr, -1));
        w.Resume();
        ASSERT_EQ(WaitForSingleObject(w.inPass.h, 120000), WAIT_OBJECT_0);
        w.Stop(wait);
        w.WaitForStop();
        EXPECT_EQ(w.interrupts.load(), 1);
        EXPECT_TRUE(w.stopSeen.load());
        EXPECT_EQ(w.passes.load(), 1);
        EXPECT_EQ(w.ends.load(), 1);
    }
}

TEST(ThinThread, IntervalRepeatsAndOneShotWaitReplacesItOnce)
{
    Worker periodic;
    ASSERT_TRUE(periodic.Create(0, nullptr, -1));
    periodic.interval = 2;  // set between Create and Resume, as owners do
    periodic.Resume();
    EXPECT_TRUE(periodic.WaitPasses(4));
    periodic.Close();

    Worker once;
    once.hook = [&](int n) {
        if (n == 1)
            once.oneShotWait = 0;  // the next wait ends at once, then back to -1
    };
    ASSERT_TRUE(once.Create(0, nullptr, -1));
    once.Resume();
    ASSERT_TRUE(once.WaitPasses(2));
    once.Stop(TRUE);
    EXPECT_EQ(once.passes.load(), 2);
    EXPECT_EQ(once.oneShotWait.load(), -1);
}

TEST(ThinThread, FailedStartStaysIdleButEnds)
{
    Worker w;
    w.startResult = FALSE;
    ASSERT_TRUE(w.Create(0, nullptr, 1));
    w.Resume();
    ASSERT_TRUE(w.WaitStarted());
    for (int i = 0; i < 3; ++i)
        w.WakeUp();
    w.Stop(TRUE);
    EXPECT_EQ(w.starts.load(), 1);
    EXPECT_EQ(w.passes.load(), 0);
    EXPECT_EQ(w.ends.load(), 1);
}

// The owner owns a window; the worker updates it with a synchronous message
// while the owner waits for it to stop.
constexpr UINT kStatus = WM_USER + 100;
std::atomic<int> g_statusRows{0};

LRESULT StatusProc(HWND, UINT msg, WPARAM w, LPARAM)
{
    if (msg == kStatus) {
        g_statusRows += static_cast<int>(w);
        return 1;
    }
    return 0;
}

TEST(ThinThread, WorkerSendingToTheOwnerWhileItWaitsForStop)
{
    g_statusRows = 0;
    HWND status = CreateWindowW(u"Status", u"status", 0, nullptr, StatusProc, nullptr);
    ASSERT_NE(status, nullptr);
    EventHolder inPass;
    std::atomic<LRESULT> answer{0};
    Worker w;
    w.hook = [&](int n) {
        if (n == 1) {
            SetEvent(inPass.h);
            while (!w.IsStopRequested())  // make sure the owner is stopping
                Sleep(1);
            answer = SendMessageW(status, kStatus, 3, 0);
        }
    };
    ASSERT_TRUE(w.Create(0, nullptr, -1));
    w.Resume();
    ASSERT_EQ(WaitForSingleObject(inPass.h, 120000), WAIT_OBJECT_0);
    w.Stop(TRUE);  // pumps the send: no deadlock
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(g_statusRows.load(), 3);
    EXPECT_EQ(w.ends.load(), 1);
    DestroyWindow(status);
}

TEST(ThinThread, StopWithWaitOnTheWorkersOwnThreadDoesNotWaitForItself)
{
    Worker w;
    w.hook = [&](int) { w.Stop(TRUE); };
    ASSERT_TRUE(w.Create(0, nullptr, -1));
    w.Resume();
    ASSERT_TRUE(w.WaitPasses(1));
    w.WaitForStop();
    EXPECT_EQ(w.ends.load(), 1);
    EXPECT_EQ(w.passes.load(), 1);
}

TEST(ThinThread, CloseOnTheWorkersOwnThreadStopsIt)
{
    Worker w;
    w.hook = [&](int) { w.Close(); };
    ASSERT_TRUE(w.Create(0, nullptr, -1));
    w.Resume();
    ASSERT_TRUE(w.WaitPasses(1));
    w.WaitForStop();  // the thread is still known, and it ends
    EXPECT_TRUE(w.IsFinished());
    EXPECT_EQ(w.ends.load(), 1);
    EXPECT_EQ(w.passes.load(), 1);
    w.Close();
    ASSERT_TRUE(w.Create(0, nullptr, -1));  // reusable afterwards
    w.Close();
}

TEST(ThinThread, CreateCloseCycles)
{
    Worker w;
    w.Close();  // never created: harmless
    for (int cycle = 0; cycle < 30; ++cycle) {
        ASSERT_TRUE(w.Create(0, nullptr, -1)) << cycle;
        EXPECT_FALSE(w.Create(0, nullptr, -1));  // already there
        w.Resume();
        ASSERT_TRUE(w.WaitStarted());
        w.WakeUp();
        if (cycle % 2) {
            w.Stop(FALSE);  // stop several, wait later
            w.WaitForStop();
        }
        w.Close();
        EXPECT_TRUE(w.IsFinished());
        EXPECT_EQ(w.interval.load(), -1);
    }
    EXPECT_EQ(w.starts.load(), 30);
    EXPECT_EQ(w.ends.load(), 30);

    // Stopped without Close, then created again: the old handles go.
    ASSERT_TRUE(w.Create(0, nullptr, -1));
    w.Resume();
    ASSERT_TRUE(w.WaitStarted());
    w.Stop(TRUE);
    ASSERT_TRUE(w.Create(0, nullptr, -1));
    w.Resume();
    ASSERT_TRUE(w.WaitStarted());
    w.Close();
    EXPECT_EQ(w.ends.load(), 32);
}

std::atomic<int> g_deleted{0};
HANDLE g_deletedEvent = nullptr;

class SelfDeleting : public Worker {
public:
    SelfDeleting() : Worker(TRUE) {}
    ~SelfDeleting() override
    {
        ++g_deleted;
        SetEvent(g_deletedEvent);
    }
};

TEST(ThinThread, AutoDeleteObjectEndsByItself)
{
    g_deleted = 0;
    g_deletedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto *w = new SelfDeleting;
    ASSERT_TRUE(w->Create(0, nullptr, 1));
    w->Resume();
    ASSERT_TRUE(w->WaitPasses(2));
    w->Stop(FALSE);  // w must not be touched after this
    ASSERT_EQ(WaitForSingleObject(g_deletedEvent, 120000), WAIT_OBJECT_0);
    EXPECT_EQ(g_deleted.load(), 1);
    CloseHandle(g_deletedEvent);
}

}  // namespace
