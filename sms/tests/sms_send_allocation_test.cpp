// Memory running out for one number's send record: the number still counts
// as a failed result of its job, so the job's state is released (its
// details file deleted) and the summary, or the single failure report,
// still comes, whichever number it hits and however the others end.
//
// The failure is made by this binary's own allocation function without
// exceptions: armed for the size of the send record, it fails the n-th such
// allocation and hands every other one to the ordinary allocator.
#include "sms/sms_send_job.h"
#include "sms/tests/sms_thread_rig.h"

#include <atomic>
#include <new>

namespace {

std::atomic<size_t> g_failSize{0};
std::atomic<int> g_failCountdown{-1};  // 0: the next allocation of that size fails

}  // namespace

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (size == g_failSize.load() && g_failCountdown.fetch_sub(1) == 0)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace smstest;

TEST(SmsSendAllocation, ARecordThatCannotBeMadeStillCountsAsAFailedResult)
{
    ASSERT_NE(sizeof(SmsSendJob), sizeof(CFaxFrmtMessage));
    ASSERT_NE(sizeof(SmsSendJob), sizeof(CSmsState));
    const struct {
        const char *what;
        DWORD flags;
        int numbers;
        int failing;          // which number's record cannot be made (0 = first)
        uint32_t others;      // how the other numbers end
    } cases[] = {
        {"summary job, the last number, the others sent at once", 0x800000, 3, 2, GSM_SIM_SYNC_SUCCESS},
        {"summary job, the first number, the others sent later", 0x800000, 3, 0, GSM_SIM_ASYNC_SUCCESS},
        {"summary job, the middle number, the others failing later", 0x800000, 3, 1, GSM_SIM_ASYNC_FAILURE},
        {"single number", 0, 1, 0, GSM_SIM_SYNC_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SmsThreadRig rig;
        SimControl sim;
        sim.reset();
        ASSERT_EQ(sim.addRule("*", c.others, c.others == GSM_SIM_ASYNC_FAILURE ? 100 : 0, 0), 0u);
        rig.Make(kSimEnabled);
        ASSERT_TRUE(rig.thread->StartWork());
        Job job;
        job.flags = c.flags;
        for (int i = 0; i < c.numbers; ++i)
            job.recipients.push_back({1, std::to_string(5550001 + i)});
        const std::string failing = std::to_string(5550001 + c.failing);
        rig.Place(job, "job");

        g_failSize = sizeof(SmsSendJob);
        g_failCountdown = c.failing;
        rig.thread->DoWork();
        g_failSize = 0;
        // The simulator first makes every callback it was going to make (a
        // result still pending when the library is shut down would come
        // back as a failure); ending the thread then drains the receive
        // thread, so every late result has been handled and every
        // reference released afterwards.
        ASSERT_TRUE(sim.waitIdle(120000));
        rig.thread->EndWork();

        EXPECT_EQ(sim.sentCount(), uint32_t(c.numbers - 1));
        const auto reports = rig.reports.Snapshot();
        ASSERT_EQ(reports.size(), 1u);
        if (c.numbers > 1) {
            EXPECT_EQ(reports[0].kind, SmsReport::kSummary);
            EXPECT_EQ(reports[0].total, c.numbers);
            EXPECT_EQ(reports[0].failed, c.others == GSM_SIM_ASYNC_FAILURE ? c.numbers : 1);
            EXPECT_NE(reports[0].details.find(failing), std::string::npos) << reports[0].details;
            EXPECT_FALSE(std::filesystem::exists(reports[0].detailsFile));
        } else {
            EXPECT_EQ(reports[0].type, 1);
            EXPECT_EQ(reports[0].number, failing);
            EXPECT_EQ(reports[0].failureCode, int(ERROR_NOT_ENOUGH_MEMORY));
        }
        EXPECT_EQ(rig.thread->QueuedCount(), 0);
        const std::string log = ReadAll(rig.env.program() / "logs/MTA_SMSThread.log");
        EXPECT_NE(log.find("Failed To Create Instance Data."), std::string::npos) << log;
        EXPECT_NE(ReadAll(rig.env.program() / "logs/smsout.csv").find("\"" + failing + "\",\"Not sent\""),
                  std::string::npos);
    }
}

}  // namespace
