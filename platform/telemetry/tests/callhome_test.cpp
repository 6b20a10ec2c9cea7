// Tests of the telemetry library kept under the machine root.
#include "platform/telemetry/callhome.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Counts its calls through the int passed as user. It adds one text value and one number, and
// removes "gone.by.collect", so a test can check both merging and removal.
void Collect(callhome::CallItemsHolder &holder, void *user)
{
    ++*static_cast<int *>(user);
    holder.Set("os.ver", "6.1.0 - Server");
    holder.Set("collected.number", 7);
    holder.Reset("gone.by.collect", 1);
}

std::vector<callhome::CallNotification> g_delivered;
void Notify(const callhome::CallNotification &n, void *) { g_delivered.push_back(n); }

callhome::CallItemsInitializer Counters()
{
    callhome::CallItemsInitializer init;
    init.InitCounter("quorvel.smtptotal");
    init.InitCounter("quorvel.sms.senttotal");
    return init;
}

}  // namespace

TEST(CallHome, NothingIsKeptBeforeInitMaster)
{
    velt::testing::TempEnv env;
    callhome::CCallHome home;
    callhome::CallItemsHolder h;
    h.Set("a", 1);
    EXPECT_EQ(home.SetValues(h), S_FALSE);
    EXPECT_EQ(home.IncreaseCounter("quorvel.smtptotal"), S_FALSE);
    // A null collect callback is refused, so the object is still not initialised. The empty
    // ReadCounters result shows that no counter file was written.
    EXPECT_EQ(home.InitMaster(Counters(), nullptr, Notify, nullptr), E_INVALIDARG);
    EXPECT_TRUE(callhome::CCallHome::ReadCounters().empty());
}

TEST(CallHome, IncrementsFromSeveralProcessesAllCount)
{
    velt::testing::TempEnv env;
    constexpr int kProcs = 4, kEach = 50;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        // Each forked child adds 50 under the file lock; a lost update would make the total below
        // 200. _exit keeps the child from running the parent's test teardown.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int calls = 0;
            callhome::CCallHome home;
            home.InitMaster(Counters(), Collect, Notify, &calls);
            for (int i = 0; i < kEach; ++i)
                if (home.IncreaseCounter("quorvel.smtptotal") != S_OK)
                    _exit(1);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int calls = 0;
    callhome::CCallHome home;
    home.InitMaster(Counters(), Collect, Notify, &calls);
    EXPECT_EQ(home.IncreaseCounter("quorvel.sms.senttotal", 3), S_OK);
    // The undeclared name is refused and never written, which the check of count("not.declared")
    // below confirms.
    EXPECT_EQ(home.IncreaseCounter("not.declared"), E_INVALIDARG);
    auto counters = callhome::CCallHome::ReadCounters();
    EXPECT_EQ(counters["quorvel.smtptotal"], kProcs * kEach);
    EXPECT_EQ(counters["quorvel.sms.senttotal"], 3);
    EXPECT_EQ(counters.count("not.declared"), 0u);
}

TEST(CallHome, ReportMergesValuesAndCollectedValuesAndDropsRemovedOnes)
{
    velt::testing::TempEnv env;
    int calls = 0;
    callhome::CCallHome home;
    ASSERT_EQ(home.InitMaster(Counters(), Collect, Notify, &calls), S_OK);
    callhome::CallItemsHolder first;
    first.Set("quorvel.pubcont.Type", "EWS");
    first.Set("quorvel.pubcont.Enabled", 1);
    first.Set("gone.by.collect", "x");
    first.Set("multi", "line\r\nvalue");
    EXPECT_EQ(home.SetValues(first), S_OK);
    callhome::CallItemsHolder second;
    // The second holder overrides "Enabled" and removes "Type"; Collect removes "gone.by.collect",
    // which the first holder set.
    second.Set("quorvel.pubcont.Enabled", 0);
    second.Reset("quorvel.pubcont.Type", 1);
    EXPECT_EQ(home.SetValues(second), S_OK);
    EXPECT_EQ(home.SendReport(), S_OK);
    EXPECT_EQ(calls, 1);

    auto values = callhome::CCallHome::ReadValues();
    EXPECT_EQ(values["quorvel.pubcont.Enabled"], "0");
    EXPECT_EQ(values.count("quorvel.pubcont.Type"), 0u);  // removed, not empty
    EXPECT_EQ(values.count("gone.by.collect"), 0u);
    EXPECT_EQ(values["os.ver"], "6.1.0 - Server");
    EXPECT_EQ(values["collected.number"], "7");
    EXPECT_EQ(values["multi"], "line  value");

    home.Uninit();  // sends a last report, then keeps nothing
    EXPECT_EQ(calls, 2);
    // After Uninit, the object is back to its state before InitMaster.
    EXPECT_EQ(home.SetValues(first), S_FALSE);
}

TEST(CallHome, DeliverHandsTheNotificationToTheCallback)
{
    velt::testing::TempEnv env;
    g_delivered.clear();
    int calls = 0;
    callhome::CCallHome home;
    callhome::CallNotification n;
    n.recipient = "admin@example.com";
    n.entries.resize(2);
    // Before InitMaster, Notify is not called, which is why exactly one delivery is expected
    // below.
    EXPECT_EQ(home.Deliver(n), S_FALSE);
    home.InitMaster(Counters(), Collect, Notify, &calls);
    EXPECT_EQ(home.Deliver(n), S_OK);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].recipient, "admin@example.com");
    EXPECT_EQ(g_delivered[0].entries.size(), 2u);
}
