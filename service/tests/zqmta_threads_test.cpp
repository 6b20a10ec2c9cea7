// The program's whole life cycle as a real process: start, marker files,
// restart, close. In the ThreadSanitizer build the program is built with
// it, and a reported race ends the program with a non-zero status.
#include "service/tests/app_fixture.h"

#include <gtest/gtest.h>

using velt::testing::AppEnv;
using velt::testing::CountOf;
using velt::testing::Started;
using velt::testing::WaitFor;
using velt::testing::WorkerEvents;
using velt::testing::Zqmta;

TEST(ZqmtaThreads, StartMarkersRestartAndCloseEndCleanly)
{
    AppEnv env;
    Zqmta zqmta;
    ASSERT_TRUE(Started(env, 1));
    for (int round = 0; round < 3; ++round) {
        env.touch("qlxmta.outproc");
        env.touch("qlxmta.inproc");
        ASSERT_TRUE(WaitFor([&] { return !env.exists("qlxmta.outproc") && !env.exists("qlxmta.inproc"); }));
    }
    // A restart, closed while its pause runs.
    env.touch("qlxmta.rst");
    ASSERT_TRUE(WaitFor([&] { return WorkerEvents(env.serviceLog(), "DloadThread", "stopped") == 1; }));
    zqmta.Signal(SIGINT);
    EXPECT_EQ(zqmta.Wait(), 0);
    EXPECT_FALSE(env.exists("mtastat.txt"));
    EXPECT_EQ(WorkerEvents(env.serviceLog(), "DloadThread", "started"), 1);
}
