// The SMS side under load through the running program: SMS jobs (Unicode,
// texts of up to 400 characters, several numbers per job) go out through the
// GSM simulator, some failing at once and some failing late, while zqmta is
// killed with SIGKILL once in the middle and started again. check.py then
// accounts for every number (CSV line, archive record, report or summary
// mail), parses every CSV line and archive record, and counts the SMS sent
// twice: at most the one being sent when zqmta died. A number whose late
// result was still awaited at the kill is not sent again: its CSV line,
// archive record and report say "Result unknown" (a job file stays until
// every result of it is handled, and its progress record names the numbers
// handed over and those done with; a summary is made again from it). The
// late results come 50 ms after the send, so a few are awaited at the kill.
//
// VELT_SMS_SOAK_JOBS sets the number of jobs (1,000; 200 in a sanitizer
// build), VELT_SMS_SOAK_SEED replays a run.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/table_rows.h"
#include "service/tests/app_fixture.h"
#include "sms/tests/sms_thread_rig.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/sms_soak/simulator_outbox.h"

#include <random>

namespace {

namespace fs = std::filesystem;
using velt::testing::AppEnv;
using velt::testing::Started;
using velt::testing::WaitFor;
using velt::testing::Zqmta;

struct Plan {
    int jobs = 1000;
    unsigned seed = 0;
};

Plan PlanFromEnvironment()
{
    Plan plan;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    plan.jobs = 200;
#endif
    if (const char *v = std::getenv("VELT_SMS_SOAK_JOBS"))
        plan.jobs = std::max(1, std::atoi(v));
    const char *seed = std::getenv("VELT_SMS_SOAK_SEED");
    plan.seed = seed ? unsigned(std::strtoul(seed, nullptr, 10)) : std::random_device{}();
    return plan;
}

// Pieces of the texts: scripts, signs that CSV and XML quote, pairs of
// surrogates; joined by single spaces, so the text the SMS side sends is
// the text of the body file as it stands.
const char *const kWords[] = {"Meet",  "at",     "noon",   "\"quoted\"", "a,b",    "semi;colon", "<tag>",
                              "&amp;", "Grüße", "été",    "Ωμέγα",      "Привет", "日本語",     "中文",
                              "😀",    "🚀🌍",  "naïve",  "Z̧",          "'single'", "100%",     "\\back"};

// Utf16Length - the UTF-16 units of a UTF-8 text.
size_t Utf16Length(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
    return n;
}

std::string MakeText(std::mt19937 &rng, bool long400)
{
    const size_t target = long400 ? 400 : 20 + rng() % 120;
    std::string text;
    for (;;) {
        const std::string word = kWords[rng() % (sizeof kWords / sizeof *kWords)];
        const size_t add = Utf16Length(word) + (text.empty() ? 0 : 1);
        if (Utf16Length(text) + add > target)
            break;
        text += (text.empty() ? "" : " ") + word;
    }
    while (Utf16Length(text) < target)  // exactly the target in UTF-16 units
        text += Utf16Length(text) + 2 <= target ? " x" : "y";
    return text;
}

// Outcome digits: the number's last digit picks the simulator's rule.
constexpr char kLateFailure = '1', kFailureNow = '2', kSentLate = '3';

TEST(SmsSoak, EveryNumberGetsItsOutcomeAcrossAKill)
{
    const Plan plan = PlanFromEnvironment();
    std::printf("sms soak: %d jobs, seed %u (VELT_SMS_SOAK_JOBS, VELT_SMS_SOAK_SEED)\n", plan.jobs, plan.seed);
    std::mt19937 rng(plan.seed);

    mailtest::SmtpServer server;
    AppEnv env;
    const fs::path outbox = smssoak::InstallSimulator(
        env, "<service name=\"Simulated GSM\" autoroute=\"1\"/>",
        std::string("<rule pattern=\"*") + kLateFailure + "\" result=\"late-failure\" code=\"123\" delay=\"50\"/>" +
            "<rule pattern=\"*" + kFailureNow + "\" result=\"failure\" code=\"100\"/>" + "<rule pattern=\"*" +
            kSentLate + "\" result=\"async-success\" delay=\"50\"/>");
    const int senders = 5;
    {
        velt::serverdb::RegisterServer();
        ComPtr<IVeltDbTables> tables;
        ASSERT_EQ(OpenServerTables(&tables), S_OK);
        for (int u = 1; u <= senders; ++u) {
            const std::u16string id = u"u" + std::u16string(1, char16_t(u'0' + u));
            const std::u16string mail = id + u"@example.com";
            smstest::AddRow(tables.Get(), u"users", {{u"userid", id.c_str()}, {u"email", mail.c_str()}});
        }
        smstest::AddRow(tables.Get(), u"telstore", {{u"countrycode", u"44"}});
    }
    const std::string tool = std::string(VELT_BUILD_DIR) + "/tools/velt-db";
    ASSERT_EQ(std::system((tool + " set IZQ_QLX_SMTPsrvr 127.0.0.1 >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((tool + " set IZQ_QLX_SMTPport " + std::to_string(server.port()) + " >/dev/null").c_str()),
              0);
    // Every sent SMS is reported (a single report, or one summary per job
    // of several numbers).
    ASSERT_EQ(std::system((tool + " set IZQ_Flags " + std::to_string(0x2000000) + " >/dev/null").c_str()), 0);

    // The jobs, and the plan check.py reads: one line per job, tab-separated:
    // job, sender, text, numbers separated by ",".
    const fs::path jobs = env.program() / "out/sms";
    fs::create_directories(jobs);
    std::ofstream planFile(env.root() / "plan.tsv", std::ios::binary);
    int serial = 0, numbers = 0;
    for (int j = 0; j < plan.jobs; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "soak%04d", j);
        const std::string text = MakeText(rng, rng() % 4 == 0);
        const std::string body = (env.root() / (std::string(name) + ".txt")).string();
        std::ofstream(body, std::ios::binary) << "\xEF\xBB\xBF" << text << "\r\n";
        CFaxFrmtMessage m;
        const std::string temp = (jobs / (std::string(name) + ".sf_")).string();
        ASSERT_TRUE(m.Create(temp.c_str()));
        const std::u16string sender = u"u" + std::u16string(1, char16_t(u'1' + j % senders));
        m.SetSender(sender.c_str());
        const std::u16string subject = u"soak job " + velt::charset::Utf8ToUtf16(name + 4);
        m.SetSubject(subject.c_str());
        const int count = 1 + int(rng() % 4);
        if (count > 1)
            m.SetFlags(0x800000);  // one summary report
        std::string list;
        for (int k = 0; k < count; ++k) {
            const unsigned roll = rng() % 100;
            const char last = roll < 10 ? kLateFailure : roll < 15 ? kFailureNow : roll < 40 ? kSentLate : '0' + char(4 + rng() % 6);
            char number[32];
            std::snprintf(number, sizeof number, "+4477%06d%c", ++serial, last);
            personalinfo_s info{};
            info.dwRecipType = 1;
            std::snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "%s", number);
            ASSERT_TRUE(m.RecipAdd(nullptr, &info));
            list += (list.empty() ? "" : ",") + std::string(number);
            ++numbers;
        }
        ASSERT_TRUE(m.SetBodyFile(body.c_str()));
        ASSERT_EQ(m.Close(), S_OK);
        fs::rename(temp, jobs / (std::string(name) + ".sfm"));
        planFile << name << "\t" << velt::charset::Utf16ToUtf8(sender) << "\t" << text << "\t" << list << "\n";
    }
    planFile.close();

    auto sent = [&] { return smssoak::Outboxed(outbox); };
    auto wake = [&] {
        if (!env.exists("qlxmta.inproc"))
            env.touch("qlxmta.inproc");
    };

    // The kill: half of the numbers sent.
    auto zqmta = std::make_unique<Zqmta>();
    ASSERT_TRUE(Started(env, 1)) << env.serviceLog();
    ASSERT_TRUE(WaitFor([&] { return sent() >= size_t(numbers / 2); }, 600000))
        << env.read(env.program() / "logs/MTA_SMSThread.log");
    zqmta->Signal(SIGKILL);
    zqmta->Wait();
    const size_t atKill = sent();
    std::printf("sms soak: killed with %zu of %d numbers sent\n", atKill, numbers);
    zqmta = std::make_unique<Zqmta>();
    ASSERT_TRUE(Started(env, 2)) << env.serviceLog();

    // check.py --pending says 2 while outcomes are still on their way.
    auto check = [&](bool pending, std::string *output) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (mailtest::SourceDir() / "tests/sms_soak/check.py").string(),
                                         "--plan",
                                         (env.root() / "plan.tsv").string(),
                                         "--program",
                                         env.program().string(),
                                         "--outbox",
                                         outbox.string(),
                                         "--mails",
                                         server.out().string(),
                                         "--sent-at-kill",
                                         std::to_string(atKill)};
        if (pending)
            argv.push_back("--pending");
        const fs::path log = env.root() / "check.log";
        fs::remove(log);
        mailtest::Process p(argv, log);
        const int status = p.Wait(std::chrono::minutes(5));
        if (output)
            *output = mailtest::ReadFile(log);
        return status;
    };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
         std::chrono::steady_clock::now() < end && check(true, nullptr) == 2;) {
        wake();
        poll(nullptr, 0, 500);
    }
    zqmta->Signal(SIGTERM);
    EXPECT_EQ(zqmta->Wait(), 0);
    std::string report;
    EXPECT_EQ(check(false, &report), 0) << report << env.read(env.program() / "ltmta.txt").substr(0, 4000)
                                        << env.serviceLog().substr(0, 8000);
    std::printf("%s", report.c_str());
}

}  // namespace
