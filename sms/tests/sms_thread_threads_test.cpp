// Tests of SMS results meeting on the SMS thread and the receive thread:
// a job with several numbers gets exactly one summary whatever mix of
// immediate and late results it has, and its details file is gone once
// the last result has been handled. Run under ThreadSanitizer.
#include "sms/tests/sms_thread_rig.h"

#include <poll.h>

namespace {

using namespace smstest;

struct Rule {
    const char *pattern;
    uint32_t result;
    uint32_t code;
};

TEST(SmsThreadResults, OneSummaryPerJobWhateverTheMixOfResults)
{
    struct Case {
        const char *what;
        std::vector<Rule> rules;
        int failed;
        const char *failedNumber;
    } cases[] = {
        {"one late failure", {{"1111*", GSM_SIM_ASYNC_FAILURE, 100}, {"*", GSM_SIM_ASYNC_SUCCESS, 0}}, 1, "1111111"},
        {"one immediate failure among late successes",
         {{"2222*", GSM_SIM_SYNC_FAILURE, 7}, {"*", GSM_SIM_ASYNC_SUCCESS, 0}}, 1, "2222222"},
        {"late failure among immediate successes", {{"3333*", GSM_SIM_ASYNC_FAILURE, 123}}, 1, "3333333"},
        {"all late failures", {{"*", GSM_SIM_ASYNC_FAILURE, 104}}, 3, "1111111"},
    };
    for (int round = 0; round < 4; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
            SmsThreadRig rig;
            SimControl sim;
            ASSERT_TRUE(sim.ready());
            sim.reset();
            for (const Rule &r : c.rules)
                ASSERT_EQ(sim.addRule(r.pattern, r.result, r.code, 0), 0u);
            rig.Make(kSimEnabled);
            ASSERT_TRUE(rig.thread->StartWork());
            Job job;
            job.flags = 0x800000;
            for (const char *n : {"1111111", "2222222", "3333333"})
                job.recipients.push_back({1, n});
            rig.Place(job, "summary");
            rig.thread->DoWork();
            const auto reports = rig.reports.WaitFor(1);
            // Ending the thread drains the receive thread: every result has
            // been handled and every reference released afterwards.
            rig.thread->EndWork();
            const auto all = rig.reports.Snapshot();
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].kind, SmsReport::kSummary);
            EXPECT_EQ(all[0].total, 3);
            EXPECT_EQ(all[0].failed, c.failed);
            EXPECT_EQ(all[0].recipient, u"ann");
            EXPECT_NE(all[0].details.find(c.failedNumber), std::string::npos) << all[0].details;
            EXPECT_FALSE(std::filesystem::exists(all[0].detailsFile));
            EXPECT_EQ(rig.thread->QueuedCount(), 0);
        }
    }
}

// The in folder cannot take the failure's details (it is no folder): the
// failure still counts, and the summary waits until its details are written
// rather than count a failure it does not name.
TEST(SmsThreadResults, AFailureWhoseDetailsCannotBeKeptStillCountsForTheSummary)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    ASSERT_EQ(sim.addRule("1111*", GSM_SIM_ASYNC_FAILURE, 100, 0), 0u);
    // No folder for the details file.
    const auto in = rig.env.program() / "in";
    std::filesystem::remove_all(in);
    std::ofstream(in) << "not a folder";
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.flags = 0x800000;
    for (const char *n : {"1111111", "2222222"})
        job.recipients.push_back({1, n});
    rig.Place(job, "nodetails");
    ASSERT_FALSE(std::filesystem::is_directory(in));
    rig.thread->DoWork();
    ASSERT_FALSE(std::filesystem::is_directory(in)) << rig.config.GetInDir();
    // Both results handled: the summary waits for the failure's details.
    ASSERT_TRUE(sim.waitIdle(120000));
    while (rig.CsvLines("smsout").size() < 2)
        poll(nullptr, 0, 10);
    rig.thread->DoWork();
    EXPECT_TRUE(rig.reports.Snapshot().empty());
    // The folder is back: the next period writes the details, then makes
    // the summary, which names the failed number.
    std::filesystem::remove(in);
    std::filesystem::create_directories(in);
    rig.thread->DoWork();
    rig.thread->EndWork();
    const auto all = rig.reports.Snapshot();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, SmsReport::kSummary);
    EXPECT_EQ(all[0].total, 2);
    EXPECT_EQ(all[0].failed, 1);
    EXPECT_EQ(all[0].details, "1111111\n");
}

TEST(SmsThreadResults, NoSummaryWhenAllSucceedAndReportsAreOff)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    rig.Make(kSimEnabled);
    ASSERT_TRUE(rig.thread->StartWork());
    Job job;
    job.flags = 0x800000;
    for (const char *n : {"1111111", "2222222"})
        job.recipients.push_back({1, n});
    rig.Place(job, "quiet");
    rig.thread->DoWork();
    rig.thread->EndWork();
    EXPECT_TRUE(rig.reports.Snapshot().empty());
    EXPECT_EQ(sim.sentCount(), 2u);
}

TEST(SmsThreadResults, ReceivedSmsQueuedWhileStoppingAreAllHandled)
{
    SmsThreadRig rig;
    SimControl sim;
    sim.reset();
    AddRow(rig.tables.Get(), u"users", {{u"userid", u"ann"}});
    rig.Make(R"(<zqsmscomms enabled="1"><service name="Sim" autoroute="0"/></zqsmscomms>)");
    ASSERT_TRUE(rig.thread->StartWork());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(sim.inject("5550001111", u"hi", i % 2 ? 2 : 0), 0u);
    ASSERT_TRUE(sim.waitIdle(120000));
    rig.thread->EndWork();
    EXPECT_EQ(rig.reports.Snapshot().size(), 20u);
}

}  // namespace
