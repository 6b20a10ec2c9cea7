// Tests of named mutexes inside one process.
#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/mutex/named_mutex.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

namespace {

// Used as the thread's start routine, so its wait result becomes the thread's exit code; the zero
// timeout makes it return WAIT_OBJECT_0 or WAIT_TIMEOUT at once.
DWORD TryTake(void *h) { return WaitForSingleObject(h, 0); }

DWORD RunOnThread(HANDLE m)
{
    HANDLE t = CreateThread(nullptr, 0, TryTake, m, 0, nullptr);
    // The exit code is read only after the infinite wait on the thread, so it is the final result
    // of TryTake.
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
}

TEST(NamedMutex, OneObjectPerNameOwnedByThread)
{
    velt::testing::TempEnv env;
    // Nobody has this name open yet, so the mutex is created and taken by the test thread, and the
    // last error is zero.
    HANDLE a = CreateMutexA(nullptr, TRUE, "Quorvel_MTA_other");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // Same name through the UTF-16 form gives another handle to the same object.
    HANDLE b = CreateMutexW(nullptr, FALSE, u"Quorvel_MTA_other");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // recursive for the owner thread
    // The owner is now counted twice (create plus one wait), so two releases are needed before the
    // third fails.
    EXPECT_EQ(RunOnThread(b), WAIT_TIMEOUT);               // another thread must wait
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_FALSE(ReleaseMutex(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(RunOnThread(a), WAIT_OBJECT_0);  // free now; the thread ends owning it: abandoned
    // The thread that took it has ended still owning it, so the main thread can take it again.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(a));
    CloseHandle(a);
    CloseHandle(b);
}

TEST(NamedMutex, NamesAreCaseSensitiveAndOpenNeedsAnOpener)
{
    velt::testing::TempEnv env;
    // No process holds this name yet, so opening fails; the backslash and slash end up
    // percent-encoded in the lock file's name.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\x/y"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE a = CreateMutexA(nullptr, TRUE, "Global\\x/y");
    ASSERT_NE(a, nullptr);
    // Differs only in case, so it is another lock file and a new mutex owned at once.
    HANDLE other = CreateMutexA(nullptr, TRUE, "global\\x/y");
    EXPECT_EQ(GetLastError(), 0u);  // another name
    HANDLE open = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Global\\x/y");
    // The test expects the open to give back the very handle value of a.
    EXPECT_EQ(open, a);
    CloseHandle(open);
    CloseHandle(other);
    CloseHandle(a);
    // A null name gives a process-local mutex with no lock file.
    HANDLE local = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_NE(local, nullptr);
    CloseHandle(local);
}

}  // namespace
