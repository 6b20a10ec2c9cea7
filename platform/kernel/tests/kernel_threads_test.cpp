// Tests of handles, events, mutexes, threads and waits with real threads.
#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(Kernel, AutoResetEventWakesOneWaitManualWakesAll)
{
    // A successful wait consumes an auto-reset event, so the next zero-timeout wait on it times
    // out; a manual-reset event stays set until it is reset.
    HANDLE autoEv = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manualEv = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
    SetEvent(autoEv);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);  // consumed
    SetEvent(manualEv);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEv, 0), WAIT_OBJECT_0);  // stays set
    HANDLE both[2] = {autoEv, manualEv};
    // The auto-reset event was consumed above and only the manual one is set, so a wait for any
    // object returns index 1; the wait for all times out because the auto-reset event is unset.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    CloseHandle(autoEv);
    CloseHandle(manualEv);
}

TEST(Kernel, InvalidAndClosedHandlesFailCleanly)
{
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(ev));
    // The first close dropped the last reference, so the object is gone from the live set and the
    // same handle now fails instead of touching freed memory.
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
}

TEST(Kernel, SuspendedThreadRunsOnlyAfterResumeAndSignalsItsEnd)
{
    std::atomic<bool> ran{false};
    DWORD tid = 0;
    HANDLE t = CreateThread(nullptr, 0, [](void *p) -> DWORD {
        static_cast<std::atomic<bool> *>(p)->store(true);
        return 42;
    }, &ran, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    // The thread is held until it is resumed, so a 20 ms wait times out and its body has not run.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The previous suspend count is 1 for a thread created suspended.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
}

TEST(Kernel, MutexIsRecursiveAndExclusive)
{
    // The creating thread owns the mutex, and its own wait succeeds again, so it now holds two
    // ownerships.
    HANDLE m = CreateMutexLocal(TRUE);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive
    struct Args { HANDLE m; DWORD got; } args{m, 0};
    auto probe = [](void *p) -> DWORD {
        auto *a = static_cast<Args *>(p);
        a->got = WaitForSingleObject(a->m, 0);
        if (a->got == WAIT_OBJECT_0)
            ReleaseMutex(a->m);
        return 0;
    };
    HANDLE t = CreateThread(nullptr, 0, probe, &args, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    // Another thread cannot take a mutex that this thread owns, so its zero-timeout wait times
    // out.
    EXPECT_EQ(args.got, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // Two releases match the two ownerships; a third fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    t = CreateThread(nullptr, 0, probe, &args, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_EQ(args.got, WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST(Kernel, WaitEndsWhenAnotherThreadSetsTheEvent)
{
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, [](void *p) -> DWORD { SetEvent(p); return 0; }, ev, 0, nullptr);
    // The long timeout is only a bound: SetEvent on the other thread calls KernelNotify, which
    // wakes this wait.
    EXPECT_EQ(WaitForSingleObject(ev, 120000), WAIT_OBJECT_0);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(ev);
}
