// The gateway end to end with real processes: mail through a private
// Postfix and a dovecot mailbox into zqmta, fax jobs through faxsim, SMS jobs
// through the GSM simulator, and every result mail at the senders' mail
// server (an aiosmtpd sink), checked per mail by tests/e2e/account.py.
#include "tests/e2e/feed.h"
#include "tests/e2e/small_disk.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <regex>
#include <sys/mount.h>
#include <thread>

namespace {

using e2e::Pipeline;
using e2e::PipelineOptions;

// WaitAccounted - waits until account.py finds every mail accounted for
// (result arrived or kept), zqmta having been killed `kills` times; its
// final verdict and output. The bound only turns a pipeline that stops
// moving into a failure instead of a hang.
int WaitAccounted(Pipeline &p, const std::filesystem::path &corpus, int kills, std::string *output,
                  const std::function<void()> &between = [] {})
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
         std::chrono::steady_clock::now() < end;) {
        if (e2e::Account(p, corpus, kills, true, output) != 2)
            break;
        between();
        poll(nullptr, 0, 300);
    }
    return e2e::Account(p, corpus, kills, false, output);
}

TEST(EndToEnd, EveryMailComesBackToItsSenderAsResultMail)
{
    if (std::string why = mailtest::PrivatePostfix::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    Pipeline p(e2e::PipelineOptions::All());
    const auto corpus = p.env().root() / "corpus";
    e2e::MakeCorpus(corpus, 40, 19, 0.25, 0.1);
    p.StartZqmta();
    p.StartFaxsim();
    mailtest::SmtpClient smtp(p.postfix().port());
    for (const auto &m : e2e::ReadCorpus(corpus))
        ASSERT_EQ(e2e::Feed(p, smtp, corpus, m), "");

    std::string report;
    EXPECT_EQ(WaitAccounted(p, corpus, 0, &report, [&] { p.Wake(); }), 0) << report << p.Logs();
    std::printf("%s", report.c_str());
}

using e2e::SmallDisk;

// The fax server's outgoing folder fills up while the fax server is paused:
// 50 mails with attachments are dropped while it is full. No mail is parked
// as ".bad" or lost, the outage is logged, and once the fax server takes
// its jobs away (room again) every mail comes back to its sender exactly
// once.
TEST(EndToEnd, AFullDiskKeepsEveryMailUntilThereIsRoomAgain)
{
    if (std::string why = mailtest::PrivatePostfix::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    Pipeline p;
    SmallDisk disk(p.program() / "out", 192 * 1024);
    if (!disk.why().empty())
        GTEST_SKIP() << disk.why();
    const auto corpus = p.env().root() / "corpus";
    e2e::MakeCorpus(corpus, 50, 33, 0.0, 0.0, "attach");
    p.StartZqmta();
    mailtest::SmtpClient smtp(p.postfix().port());
    for (const auto &m : e2e::ReadCorpus(corpus))
        ASSERT_EQ(e2e::Feed(p, smtp, corpus, m), "");

    // Full: the conversion stops with its outage line, and every mail is in
    // SinkDrop (claimed into its private folder) or a job in out, none ".bad".
    auto count = [&](const std::filesystem::path &folder, const std::string &ext) {
        int n = 0;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(folder, ec))
            n += e.path().extension() == ext;
        return n;
    };
    const std::filesystem::path intake = p.drop() / "incoming";   // where each mail is claimed and kept
    ASSERT_TRUE(velt::testing::WaitFor([&] {
        return p.env().serviceLog().find("conversion stopped") != std::string::npos &&
               count(p.drop(), ".eml") == 0 && count(intake, ".eml") == 0 &&
               count(intake, ".rsa") + count(p.program() / "out", ".sfm") == 50;
    })) << p.Logs();
    EXPECT_EQ(count(p.drop(), ".bad") + count(intake, ".bad"), 0);
    EXPECT_GT(count(intake, ".rsa"), 0);

    // Room again: the fax server takes the jobs away.
    p.StartFaxsim();
    std::string report;
    EXPECT_EQ(WaitAccounted(p, corpus, 0, &report, [&] { p.Wake(); }), 0) << report << p.Logs();
    EXPECT_EQ(count(p.drop(), ".bad") + count(intake, ".bad"), 0);
    EXPECT_NE(p.env().serviceLog().find("conversion goes on"), std::string::npos);
    EXPECT_EQ(p.StopZqmta(), 0);
}

// SMS traffic while the in folder, then the temp folder, is full: the SMS
// go out, their reports cannot be written (in holds the report jobs, temp
// their drafts). The outage is logged once; once there is room again every
// SMS sender gets the report of each of their SMS, exactly once.
TEST(EndToEnd, EverySmsSenderGetsItsReportOnceAFullInOrTempHasRoomAgain)
{
    if (std::string why = mailtest::PrivatePostfix::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    for (const char *full : {"in", "temp"}) {
        SCOPED_TRACE(full);
        PipelineOptions options;
        options.sms = true;
        Pipeline p(options);
        SmallDisk disk(p.program() / full, 512 * 1024);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        const auto corpus = p.env().root() / "corpus";
        const int mails = 12;
        e2e::MakeCorpus(corpus, mails, 37, 0.0, 1.0);
        p.StartZqmta();
        mailtest::SmtpClient smtp(p.postfix().port());
        for (const auto &m : e2e::ReadCorpus(corpus))
            ASSERT_EQ(e2e::Feed(p, smtp, corpus, m), "");
        // Every mail is an SMS job in out, waiting for the fax server.
        auto jobs = [&] {
            int n = 0;
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(p.program() / "out", ec))
                n += e.path().extension() == ".sfm";
            return n;
        };
        ASSERT_TRUE(velt::testing::WaitFor([&] { return jobs() == mails; })) << p.Logs();

        // Full: the fax server hands the jobs to the SMS thread, every SMS
        // goes out and its result is logged, no report can be written.
        ASSERT_TRUE(disk.Fill());
        p.StartFaxsim();
        auto smsLines = [&] {
            std::ifstream in(p.program() / "logs/smsout.csv");
            int n = -1;  // the header
            for (std::string line; std::getline(in, line);)
                ++n;
            return n;
        };
        ASSERT_TRUE(velt::testing::WaitFor([&] {
            return smsLines() >= mails &&
                   p.env().serviceLog().find("SMS reports cannot be made") != std::string::npos;
        })) << p.Logs();

        // Room again: each sender gets each report once.
        disk.Free();
        std::string report;
        EXPECT_EQ(WaitAccounted(p, corpus, false, &report, [&] { p.Wake(); }), 0) << report << p.Logs();
        const std::string log = p.env().serviceLog();
        auto count = [&](const std::string &text) {
            size_t n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("SMS reports cannot be made"), 1u) << log;
        EXPECT_EQ(count("SMS reports are made again"), 1u) << log;
        EXPECT_EQ(p.StopZqmta(), 0);
    }
}

}  // namespace

// KillPlan - how many mails and kills: VELT_E2E_MAILS and VELT_E2E_KILLS
// when set; else 1,000 mails and 20 kills, or 200 and 5 in a sanitizer
// build (every step there runs many times slower).
struct KillPlan {
    int mails = 1000;
    int kills = 20;
    unsigned seed = 0;
};

KillPlan PlanFromEnvironment()
{
    KillPlan plan;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    plan.mails = 200;
    plan.kills = 5;
#endif
    if (const char *v = std::getenv("VELT_E2E_MAILS"))
        plan.mails = std::max(1, std::atoi(v));
    if (const char *v = std::getenv("VELT_E2E_KILLS"))
        plan.kills = std::max(0, std::atoi(v));
    const char *seed = std::getenv("VELT_E2E_SEED");
    plan.seed = seed ? unsigned(std::strtoul(seed, nullptr, 10)) : std::random_device{}();
    return plan;
}

// OwnLeftOvers - the entries of temp, in, out and SinkDrop that have a name
// form of the MTA's own half-made files (what its start-up sweeps remove):
// in temp its temporary bodies and report files; in the shared folders its
// drafts, files being written, report storages without a job, SMS summary
// details files, progress records of SMS jobs that are gone or being
// written, storages of SMS jobs that are gone, the set-aside storages of
// sent jobs, and the intake's files and commit records. The
// fax server's entries are not counted; `theirs` is told how many of its
// storage folders have no job.
std::vector<std::string> OwnLeftOvers(const e2e::Pipeline &p, size_t *theirs)
{
    namespace fs = std::filesystem;
    const std::string hex = "[0-9A-Fa-f]{32}", write = "(\\.tmp\\.[0-9]+\\.[0-9]+)?";
    const std::regex temp("rsa([0-9A-Fa-f]{8}|" + hex + ")[0-9]*\\..+|" + hex + "\\.(eml|txt|bdy)" + write +
                          "|mimebody-.*\\.tmp");
    const std::regex draft("mta(" + hex + "|[0-9A-Fa-f]{8})\\.(sf_|sfm\\.tmp\\.[0-9]+\\.[0-9]+)" + write);
    const std::regex drop("(mta)?" + hex + "\\.tmp|rsp([0-9A-Fa-f]{8}|" + hex + ")\\.rsp\\..{6}|.*\\.cmt");
    std::vector<std::string> found;
    *theirs = 0;
    auto look = [&](const fs::path &folder, const std::function<bool(const std::string &)> &ours) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (ours(name))
                found.push_back(e.path().string());
        }
    };
    // A storage folder whose job (draft or committed) is gone.
    auto jobless = [](const fs::path &folder, const std::string &name) {
        const std::string stem = name.substr(0, name.size() - 2);
        return name.size() > 2 && name.compare(name.size() - 2, 2, ".d") == 0 &&
               !fs::exists(folder / (stem + ".sf_")) && !fs::exists(folder / (stem + ".sfm"));
    };
    const fs::path in = p.program() / "in", out = p.program() / "out";
    look(p.program() / "temp", [&](const std::string &n) { return std::regex_match(n, temp); });
    look(p.drop(), [&](const std::string &n) { return std::regex_match(n, drop); });
    look(p.drop() / "incoming", [&](const std::string &n) { return std::regex_match(n, drop) || n.ends_with(".ans"); });
    look(out, [&](const std::string &n) {
        return std::regex_match(n, draft) || (n.starts_with("mta") && jobless(out, n));
    });
    look(in, [&](const std::string &n) {
        if (std::regex_match(n, std::regex(hex + "\\.d")) && jobless(in, n))
            ++*theirs;
        return std::regex_match(n, draft) || (n.starts_with("mta") && jobless(in, n)) ||
               std::regex_match(n, std::regex("mrd([0-9A-Fa-f]{8}|" + hex + ")\\.txt"));
    });
    // In out/sms: the progress record of an SMS job that is gone, any file
    // being written (a progress record's temporary), and the storage of an
    // SMS job that is gone (no entry of its stem beside it, no draft in out).
    const fs::path sms = out / "sms";
    const std::regex writing(".*\\.tmp\\.[0-9]+\\.[0-9]+");
    auto smsJobless = [&](const std::string &n) {
        if (!n.starts_with("mta") || !n.ends_with(".d"))
            return false;
        const std::string stem = n.substr(0, n.size() - 2);
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(sms, ec)) {
            const std::string other = e.path().filename().string();
            if (other != n && other.starts_with(stem + "."))
                return false;
        }
        return !fs::exists(out / (stem + ".sf_"));
    };
    look(sms, [&](const std::string &n) {
        return (n.ends_with(".progress") && !fs::exists(sms / n.substr(0, n.size() - 9))) ||
               std::regex_match(n, writing) || smsJobless(n);
    });
    // The set-aside storages of sent jobs (and those jobs), in in and undeliverable.
    for (const fs::path &folder : {in, in / "undeliverable"})
        look(folder, [&](const std::string &n) { return n.starts_with("mtasent."); });
    return found;
}

// ExpectNoLeftOverAfterACleanRestart - zqmta started again (its workers
// running) and stopped: nothing of the MTA's own half-made files is left,
// nor a storage of a sent job.
void ExpectNoLeftOverAfterACleanRestart(e2e::Pipeline &p)
{
    p.StartZqmta();
    EXPECT_EQ(p.StopZqmta(), 0);
    size_t theirs = 0;
    const std::vector<std::string> left = OwnLeftOvers(p, &theirs);
    std::printf("after a clean restart: %zu left-overs of zqmta's own, %zu storage folders of the fax server's "
                "jobs without a job in in\n",
                left.size(), theirs);
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left) << p.Logs();
    // The fax server is done: a storage of its name form without a job can
    // only be that of a job zqmta sent, cut by a kill.
    EXPECT_EQ(theirs, 0u) << p.Logs();
}

// Nothing is lost while zqmta is killed with SIGKILL at random moments and
// started again, the senders' mail server goes away once and comes back,
// and part of the mail comes from a POP3 mailbox: every mail ends with its
// results at the sink, or kept in Ignored, ".bad" or undeliverable with a log
// line; a duplicate result mail only for a mail in flight at a kill, at
// most one per kill.
TEST(EndToEnd, NothingIsLostWhileZqmtaIsKilled)
{
    if (std::string why = mailtest::PrivatePostfix::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const KillPlan plan = PlanFromEnvironment();
    std::printf("kill test: %d mails, %d kills, seed %u (replay: VELT_E2E_SEED=%u VELT_E2E_MAILS=%d "
                "VELT_E2E_KILLS=%d)\n",
                plan.mails, plan.kills, plan.seed, plan.seed, plan.mails, plan.kills);
    std::fflush(stdout);
    std::mt19937 rng(plan.seed);
    Pipeline p(e2e::PipelineOptions::All());
    const auto corpus = p.env().root() / "corpus";
    e2e::MakeCorpus(corpus, plan.mails, plan.seed, 0.2, 0.03);
    const auto mails = e2e::ReadCorpus(corpus);
    p.StartFaxsim();
    p.StartZqmta();

    // The mail arrives while zqmta is killed: Postfix takes it all at once,
    // the POP3 mailbox gets its share in between.
    std::string refused;
    std::thread feeder([&] {
        mailtest::SmtpClient smtp(p.postfix().port());
        for (const auto &m : mails)
            if (std::string why = e2e::Feed(p, smtp, corpus, m); !why.empty() && refused.empty())
                refused = why;
    });
    const int sinkOutageAt = plan.kills / 2;
    int kills = 0;
    for (int kill = 0; kill < plan.kills; ++kill) {
        // A random moment: up to three seconds into this run of zqmta.
        std::uniform_int_distribution<int> moment(50, 3000);
        poll(nullptr, 0, moment(rng));
        p.KillZqmta();
        ++kills;
        if (kill == sinkOutageAt)
            p.sink().Stop();
        if (kill == sinkOutageAt + 1)
            p.sink().Restart();
        p.StartZqmta();
        if (HasFatalFailure())
            break;
    }
    feeder.join();
    ASSERT_EQ(refused, "");
    if (plan.kills == 0 || sinkOutageAt + 1 >= plan.kills)
        p.sink().Restart();

    std::string report;
    int verdict = WaitAccounted(p, corpus, kills, &report, [&] { p.Wake(); });
    std::printf("kill test (seed %u, %d kills): %s", plan.seed, plan.kills, report.c_str());
    EXPECT_EQ(verdict, 0) << report;
    if (const char *keep = std::getenv("VELT_E2E_KEEP"); keep && verdict != 0)
        for (const char *part : {"program", "sink", "sim-outbox", "corpus", "faxsim.log"}) {
            std::error_code ec;
            std::filesystem::create_directories(keep, ec);
            std::filesystem::copy(p.env().root() / part, std::filesystem::path(keep) / part,
                                  std::filesystem::copy_options::recursive, ec);
        }
    EXPECT_EQ(p.StopZqmta(), 0);

    // The kills' left-overs are gone after a clean restart.
    ExpectNoLeftOverAfterACleanRestart(p);
}
