// A named mutex held by another process is owned until that process releases
// it or is killed.
#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/mutex/named_mutex.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// MutexHolder - takes the named mutex, says "owned", then releases it when
// told to on stdin... or dies when killed.
VELT_CHILD_ROLE(MutexHolder)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, velt::testing::ChildArg().c_str());
    if (!m || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0)
        return 1;
    velt::testing::ChildSay("owned");
    for (;;)
        pause();
}

TEST(NamedMutexProcesses, OwnedElsewhereUntilTheOwnerIsKilled)
{
    velt::testing::TempEnv env;
    velt::testing::ChildProcess holder("MutexHolder", "Quorvel_Networks_SMTP_MTA");
    ASSERT_EQ(holder.ReadLine(), "owned");

    HANDLE m = CreateMutexA(nullptr, TRUE, "Quorvel_Networks_SMTP_MTA");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);

    holder.Kill();
    // The kernel drops the dead owner's lock; a waiting thread gets the mutex.
    EXPECT_EQ(WaitForSingleObject(m, 120000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

}  // namespace
