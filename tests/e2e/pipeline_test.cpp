// The gateway end to end with real processes: mail through a private
// Postfix and a dovecot mailbox into zqmta, fax jobs through faxsim, SMS jobs
// through the GSM simulator, and every result mail at the senders' mail
// server (an aiosmtpd sink), checked per mail by tests/e2e/account.py.
#include "tests/e2e/feed.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <sys/mount.h>
#include <thread>

namespace {

using e2e::Pipeline;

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

// SmallDisk - a tmpfs of `bytes` mounted on `folder` for the test's life;
// why() says why none could be mounted (mounting needs root with the right
// to mount), and the test is then skipped.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path &folder, size_t bytes) : folder_(folder)
    {
        std::filesystem::create_directories(folder);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("zqmta-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            why_ = std::string("no small file system can be mounted here (") + std::strerror(errno) + ")";
    }
    ~SmallDisk()
    {
        if (why_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    const std::string &why() const { return why_; }

private:
    std::filesystem::path folder_;
    std::string why_;
};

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
    // SinkDrop or a job in out, none ".bad".
    auto count = [&](const std::filesystem::path &folder, const std::string &ext) {
        int n = 0;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(folder, ec))
            n += e.path().extension() == ext;
        return n;
    };
    ASSERT_TRUE(velt::testing::WaitFor([&] {
        return p.env().serviceLog().find("conversion stopped") != std::string::npos &&
               count(p.drop(), ".eml") == 0 && count(p.drop(), ".rsa") + count(p.program() / "out", ".sfm") == 50;
    })) << p.Logs();
    EXPECT_EQ(count(p.drop(), ".bad"), 0);
    EXPECT_GT(count(p.drop(), ".rsa"), 0);

    // Room again: the fax server takes the jobs away.
    p.StartFaxsim();
    std::string report;
    EXPECT_EQ(WaitAccounted(p, corpus, 0, &report, [&] { p.Wake(); }), 0) << report << p.Logs();
    EXPECT_EQ(count(p.drop(), ".bad"), 0);
    EXPECT_NE(p.env().serviceLog().find("conversion goes on"), std::string::npos);
    EXPECT_EQ(p.StopZqmta(), 0);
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
}
