// SMS jobs handed over while out is full or read-only, through the running
// program: zqmta starts with out refused (a small file system of its own,
// full or remounted read-only), so no "handed over" mark of a number can be
// written; no SMS goes to the GSM simulator, and the outage is told once in
// each log. Once out takes files again every number goes out once, zqmta is
// killed with SIGKILL while their results are awaited, and the next run
// sends none of them again: each is "Result unknown" in smsout.csv. The
// simulator's outbox counts what went out.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/table_rows.h"
#include "service/tests/app_fixture.h"
#include "sms/tests/sms_thread_rig.h"
#include "tests/e2e/small_disk.h"
#include "tests/sms_soak/simulator_outbox.h"

namespace {

namespace fs = std::filesystem;
using velt::testing::AppEnv;
using velt::testing::Started;
using velt::testing::WaitFor;
using velt::testing::Zqmta;
using smssoak::Outboxed;

constexpr int kJobs = 10;
constexpr const char *kStarts = "the progress of SMS jobs cannot be written";
constexpr const char *kEnds = "the progress of SMS jobs can be written again";

size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(SmsOutRefused, NoSmsIsSentTwiceAcrossAKillWhileOutWasFullOrReadOnly)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "out full" : "out read-only");
        AppEnv env;
        e2e::SmallDisk disk(env.program() / "out", 1 << 20);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        // The results never come before the kill.
        const fs::path outbox =
            smssoak::InstallSimulator(env, "<service name=\"Simulated GSM\"/>",
                                      "<rule pattern=\"*\" result=\"async-success\" delay=\"600000\"/>");
        const fs::path jobs = env.program() / "out/sms";
        fs::create_directories(jobs);
        fs::permissions(jobs, fs::perms::owner_all | fs::perms::group_all);
        const std::string body = (env.root() / "body.txt").string();
        std::ofstream(body, std::ios::binary) << "Meet at noon\r\n";
        for (int j = 0; j < kJobs; ++j) {
            const std::string name = "mta0000000" + std::to_string(10 + j);
            CFaxFrmtMessage m;
            const std::string temp = (jobs / (name + ".sf_")).string();
            ASSERT_TRUE(m.Create(temp.c_str()));
            m.SetSender(u"u1");
            personalinfo_s info{};
            info.dwRecipType = 1;
            std::snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "+447700000%02d", j);
            ASSERT_TRUE(m.RecipAdd(nullptr, &info));
            ASSERT_TRUE(m.SetBodyFile(body.c_str()));
            ASSERT_EQ(m.Close(), S_OK);
            fs::rename(temp, jobs / (name + ".sfm"));
        }
        ASSERT_TRUE(full ? disk.Fill() : disk.ReadOnly());
        const fs::path threadLog = env.program() / "logs/MTA_SMSThread.log";

        auto zqmta = std::make_unique<Zqmta>();
        ASSERT_TRUE(Started(env, 1)) << env.serviceLog();
        ASSERT_TRUE(WaitFor([&] { return Occurrences(env.serviceLog(), kStarts) > 0; }))
            << env.read(threadLog) << env.serviceLog();
        EXPECT_EQ(Outboxed(outbox), 0u) << "an SMS handed over before its mark was written";
        if (full)
            disk.Free();
        else
            ASSERT_TRUE(disk.Writable());
        ASSERT_TRUE(WaitFor([&] { return Outboxed(outbox) == size_t(kJobs); })) << env.read(threadLog);
        ASSERT_TRUE(WaitFor([&] { return Occurrences(env.serviceLog(), kEnds) > 0; })) << env.serviceLog();
        zqmta->Signal(SIGKILL);
        zqmta->Wait();

        zqmta = std::make_unique<Zqmta>();
        ASSERT_TRUE(Started(env, 2)) << env.serviceLog();
        const fs::path csv = env.program() / "logs/smsout.csv";
        ASSERT_TRUE(WaitFor([&] { return Occurrences(env.read(csv), "Result unknown") == size_t(kJobs); }))
            << env.read(csv);
        ASSERT_TRUE(WaitFor([&] { return !fs::exists(jobs / "mta000000019.sfm"); }));
        zqmta->Signal(SIGTERM);
        EXPECT_EQ(zqmta->Wait(), 0);

        EXPECT_EQ(Outboxed(outbox), size_t(kJobs)) << "an SMS sent again after the kill";
        EXPECT_EQ(Occurrences(env.read(csv), "Result unknown"), size_t(kJobs));
        const std::string service = env.serviceLog(), status = env.read(env.program() / "ltmta.txt"),
                          thread = env.read(threadLog);
        for (const std::string *log : {&service, &status, &thread}) {
            EXPECT_EQ(Occurrences(*log, kStarts), 1u) << *log;
            EXPECT_EQ(Occurrences(*log, kEnds), 1u) << *log;
        }
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(jobs, ec))
            ADD_FAILURE() << "left in out/sms: " << e.path();
    }
}

}  // namespace
