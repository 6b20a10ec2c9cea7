// The single-instance guard: owned elsewhere while another process holds the
// mutex, free again once that process is killed with SIGKILL.
#include "helpers/mutexobj.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

namespace {

VELT_CHILD_ROLE(GuardHolder)
{
    velthlps::mutexobj guard("Quorvel_Networks_SMTP_MTA", nullptr, false);
    velthlps::mutexlock_c lock(guard, false);
    velt::testing::ChildSay(lock.isownedelsewhere() ? "elsewhere" : "mine");
    for (;;)
        pause();
}

TEST(IsOwnedElsewhere, TrueWhileAnotherProcessHoldsItFalseAfterItIsKilled)
{
    velt::testing::TempEnv env;
    velt::testing::ChildProcess holder("GuardHolder");
    ASSERT_EQ(holder.ReadLine(), "mine");

    velthlps::mutexobj guard("Quorvel_Networks_SMTP_MTA", nullptr, false);
    {
        velthlps::mutexlock_c lock(guard, false);
        EXPECT_TRUE(lock.isownedelsewhere());
    }
    holder.Kill(SIGKILL);
    holder.Wait();
    velthlps::mutexlock_c lock(guard, false);
    EXPECT_FALSE(lock.isownedelsewhere());
}

}  // namespace
