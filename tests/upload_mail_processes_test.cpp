// Black-box test of the way back: zqmta runs in a desktop run under a private
// program folder; faxsim turns fax jobs into result jobs in the in folder;
// they arrive at the aiosmtpd test server (set as the SMTP server with
// velt-db, the fax domain with velt-reg) as e-mail with the result headers,
// and the in folder is empty afterwards. With the server away they wait in
// the undeliverable folder, and arrive once a server is there again. The
// fax server, a non-root member of the exchange group, names result jobs
// to forge a line of the run's sent record: zqmta, killed in the middle of
// a run and started again, takes no such name and removes nothing of its
// own.
#include "platform/jobfile/fax_frmt_message.h"
#include "service/tests/app_fixture.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/mailclient/scripted_server.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velt::testing::AppEnv;
using velt::testing::CountOf;
using velt::testing::WaitFor;
using velt::testing::Zqmta;

namespace {

size_t CountJobs(const fs::path &folder)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        n += e.path().extension() == ".sfm";
    return n;
}

// RunTool - a built tool with arguments; its exit status.
int RunTool(const std::string &tool, std::vector<std::string> args, const fs::path &log)
{
    args.insert(args.begin(), std::string(VELT_BUILD_DIR) + "/tools/" + tool);
    mailtest::Process p(args, log);
    return p.Wait(std::chrono::minutes(2));
}

// WriteFaxJob - a committed fax job in the out folder, from `requester`, to
// `count` fax numbers.
void WriteFaxJob(const AppEnv &env, const std::string &name, const char16_t *requester, int count)
{
    fs::path path = env.program() / "out" / (name + ".sfm");
    fs::path body = env.root() / (name + ".txt");
    mailtest::WriteFile(body, std::string("\xFF\xFE" "h\0i\0", 6));
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Create(path.c_str()));
    job.SetSender(requester);
    job.SetSubject(u"Quarterly report");
    for (int i = 0; i < count; ++i) {
        personalinfo_s to{};
        to.dwRecipType = 1;
        snprintf(to.szFaxNumber, sizeof to.szFaxNumber, "+4420700%04d", i);
        ASSERT_TRUE(job.RecipAdd(nullptr, &to));
    }
    ASSERT_TRUE(job.SetBodyFile(body.c_str()));
    ASSERT_EQ(job.Close(), S_OK);
}

// UseSmtpPort - the SMTP server of the settings, in the server database,
// points at port: set with velt-db, as an administrator would.
void UseSmtpPort(const AppEnv &env, int port)
{
    fs::path log = env.root() / "velt-db.log";
    ASSERT_EQ(RunTool("velt-db", {"set", "IZQ_QLX_SMTPsrvr", "127.0.0.1"}, log), 0);
    ASSERT_EQ(RunTool("velt-db", {"set", "IZQ_QLX_SMTPport", std::to_string(port)}, log), 0);
}

// UseFaxDomain - the fax pseudo-domain of the result senders, a registry
// value, set with velt-reg.
void UseFaxDomain(const AppEnv &env)
{
    ASSERT_EQ(RunTool("velt-reg",
                      {"set", "HKLM\\SOFTWARE\\Veltcomm\\Quorvel\\Config", "DomainFax", "REG_SZ", "fax.example"},
                      env.root() / "velt-reg.log"),
              0);
}

TEST(UploadMailProcesses, ResultJobsArriveAsMailAndWaitWhileTheServerIsAway)
{
    // The server shares its port (SO_REUSEPORT) so the test can hold it while
    // the server is away.
    auto server = std::make_unique<mailtest::SmtpServer>(std::vector<std::string>{"--reuse-port"});
    AppEnv env;   // after the server: the program and machine folders are this test's
    fs::path in = env.program() / "in";
    UseFaxDomain(env);
    UseSmtpPort(env, server->port());
    // Retries every minute, the shortest the settings allow.
    ASSERT_EQ(RunTool("velt-reg",
                      {"set", "HKLM\\SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG", "processundeliverabletime",
                       "REG_DWORD", "1"},
                      env.root() / "velt-reg.log"),
              0);

    Zqmta zqmta;
    ASSERT_TRUE(WaitFor([&] { return env.serviceLog().find("UploadThread: started.") != std::string::npos; }));

    WriteFaxJob(env, "first", u"requester@example.com", 3);
    ASSERT_EQ(RunTool("faxsim", {"--program", env.program().string(), "--once"}, env.root() / "faxsim.log"), 0);
    ASSERT_TRUE(WaitFor([&] { return server->Messages().size() == 3 && CountJobs(in) == 0; }))
        << env.serviceLog();
    for (const auto &m : server->Messages()) {
        EXPECT_NE(m.envelope.find("RCPT TO:<requester@example.com>"), std::string::npos);
        EXPECT_NE(m.data.find("X-Velt-Quorvel: FAX"), std::string::npos);
        EXPECT_NE(m.data.find("Precedence: bulk"), std::string::npos);
        EXPECT_NE(m.data.find("Errors-To: errors@fax.example"), std::string::npos);
        EXPECT_NE(m.data.find("Subject: Fax sent: Quarterly report"), std::string::npos);
    }

    // The server goes away: the results wait in the undeliverable folder.
    // Its port stays held (closed), so no other test's server can start on
    // it and take the results meanwhile.
    mailtest::ClosedPort away(server->port());
    server->Stop();
    WriteFaxJob(env, "second", u"requester@example.com", 2);
    ASSERT_EQ(RunTool("faxsim", {"--program", env.program().string(), "--once"}, env.root() / "faxsim.log"), 0);
    ASSERT_TRUE(WaitFor([&] { return CountJobs(in / "undeliverable") == 2 && CountJobs(in) == 0; }))
        << env.serviceLog();

    // A server is there again: the retry pass sends them. Each marker file
    // wakes the upload thread for one more pass.
    mailtest::SmtpServer back;
    setenv("VELT_PROGRAM_DIR", env.program().c_str(), 1);
    setenv("VELT_MACHINE_ROOT", env.machine().c_str(), 1);
    UseSmtpPort(env, back.port());
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!env.exists("qlxmta.inproc"))
                env.touch("qlxmta.inproc");
            return back.Messages().size() == 2 && CountJobs(in / "undeliverable") == 0;
        },
        600000))
        << env.serviceLog();
    zqmta.Signal(SIGTERM);
    EXPECT_EQ(zqmta.Wait(), 0);
}

// WriteResultJobAt - a result job "<stem>.sfm" (its storage "<stem>.d"
// beside it) in `folder`, as the fax server writes it, for
// owner@example.com, with `subject`.
void WriteResultJobAt(const fs::path &folder, const std::string &stem, const std::string &subject)
{
    const fs::path body = folder / (stem + ".body");
    mailtest::WriteFile(body, std::string("\xFF\xFE" "o\0k\0", 6));
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Create((folder / (stem + ".sfm")).c_str()));
    job.SetSender(u"Fax");
    job.SetSubject(std::u16string(subject.begin(), subject.end()).c_str());
    job.SetReportFlags(0x100);
    job.SetReportType(1);
    personalinfo_s to{};
    ASSERT_TRUE(job.RecipAdd(u"owner@example.com", &to));
    ASSERT_TRUE(job.SetBodyFile(body.c_str()));
    ASSERT_EQ(job.Close(), S_OK);
    fs::remove(body);
}

// IdentityOf - "<inode> <change time in ns>" of `path`, as a sent record
// line gives a job's identity.
std::string IdentityOf(const fs::path &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_ino) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull + st.st_ctim.tv_nsec);
}

// The fax server (a non-root member of the exchange group) hands in result
// jobs, one of them named "a\n<identity of a root-owned 0600 file of the
// program folder> victim.txt\nz.sfm", which a record of paths would read
// back as a line naming that file, and one named with a terminal escape.
// zqmta is killed once the first message is accepted and recorded, while
// the second waits for its answer, and started again: the victim file
// stays; each odd name is told of once per start, escaped, and left in
// place, never sent; the record names its job by its plain name; every
// other job arrives, the recorded one not again.
TEST(UploadMailProcesses, JobNamesOfTheFaxServerForgeNoRecordLineAcrossAKill)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs as root only: it makes a group and a user and acts as them";
    velt::testing::TestGroup exchange("zqux");
    velt::testing::TestAccount fax("zquxf", exchange);
    ASSERT_TRUE(exchange.made() && fax.made()) << "groupadd or useradd failed";
    constexpr int kJobs = 6;
    constexpr int kHang = 10 * 60 * 1000;

    // The first server accepts one message and holds the second unanswered.
    std::string recordSeen;
    auto held = std::make_unique<mailtest::ScriptedServer>([&](mailtest::ScriptedServer::Peer &p) {
        auto message = [&p] {
            mailtest::ScriptedServer::AcceptEnvelope(p);
            p.ReadUntil("\r\n.\r\n");
        };
        p.Send("220 ready\r\n");
        p.ExpectLine("EHLO");
        p.Send("250 example\r\n");
        message();
        p.Send("250 queued\r\n");
        message();
        p.Mark("held");
        p.Pause(kHang);
    });
    AppEnv env;
    const fs::path in = env.program() / "in", record = in / "emailqueue" / "sent-jobs.list";
    UseFaxDomain(env);
    UseSmtpPort(env, held->port());
    ASSERT_EQ(RunTool("velt-reg",
                      {"set", "HKLM\\SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG", "sharedgroup", "REG_SZ",
                       exchange.name()},
                      env.root() / "velt-reg.log"),
              0);
    // The fax server reaches the program folder, and has a folder of its own.
    fs::permissions(env.root(), fs::perms(0711));
    fs::permissions(env.program(), fs::perms(0755));
    const fs::path home = env.root() / "faxhome";
    fs::create_directories(home);
    const fs::path victim = env.program() / "victim.txt";
    mailtest::WriteFile(victim, "root's own");
    fs::permissions(victim, fs::perms(0600));
    const std::string forged = "a\n" + IdentityOf(victim) + " victim.txt\nz.sfm", escape = "e\x1b[2J.sfm";
    const std::string forgedShown = "a\\x0a" + IdentityOf(victim) + " victim.txt\\x0az.sfm",
                      escapeShown = "e\\x1b[2J.sfm";

    // The jobs, written in the fax server's folder and moved in by it (the
    // storage first, then the job) into `in` as zqmta gives it to the group,
    // before zqmta starts, so that its first run sends them in name order.
    ASSERT_EQ(chown(in.c_str(), 0, exchange.gid()), 0);
    ASSERT_EQ(chmod(in.c_str(), 03770), 0);
    for (int k = 0; k < kJobs; ++k)
        WriteResultJobAt(home, "job-" + std::to_string(k), "job " + std::to_string(k));
    WriteResultJobAt(home, forged.substr(0, forged.size() - 4), "forged");
    WriteResultJobAt(home, escape.substr(0, escape.size() - 4), "escaped");
    ASSERT_EQ(std::system(("chown -R " + fax.name() + ":" + fax.group() + " '" + home.string() + "'").c_str()), 0);
    ASSERT_EQ(fax.Run([&] {
        for (const auto &e : fs::directory_iterator(home))
            if (e.path().extension() == ".d" && rename(e.path().c_str(), (in / e.path().filename()).c_str()) != 0)
                return errno;
        for (const auto &e : fs::directory_iterator(home))
            if (e.path().extension() == ".sfm" && rename(e.path().c_str(), (in / e.path().filename()).c_str()) != 0)
                return errno;
        return 0;
    }),
              0);
    auto zqmta = std::make_unique<Zqmta>();

    // The kill: the first message accepted and in the record, the second
    // in flight.
    ASSERT_TRUE(held->WaitMark("held")) << env.serviceLog();
    recordSeen = env.read(record);
    zqmta->Signal(SIGKILL);
    zqmta->Wait();
    zqmta.reset();
    held.reset();
    ASSERT_EQ(std::count(recordSeen.begin(), recordSeen.end(), '\n'), 1) << recordSeen;
    EXPECT_NE(recordSeen.find(" job-0.sfm\n"), std::string::npos) << recordSeen;

    // The start after the kill, with a server that takes every message.
    mailtest::SmtpServer server;
    setenv("VELT_PROGRAM_DIR", env.program().c_str(), 1);
    setenv("VELT_MACHINE_ROOT", env.machine().c_str(), 1);
    UseSmtpPort(env, server.port());
    zqmta = std::make_unique<Zqmta>();
    ASSERT_TRUE(WaitFor([&] { return server.Messages().size() >= size_t(kJobs - 1) && CountJobs(in) == 2; }))
        << env.serviceLog();
    ASSERT_TRUE(WaitFor([&] { return CountOf(env.serviceLog(), escapeShown) >= 2; })) << env.serviceLog();
    zqmta->Signal(SIGTERM);
    EXPECT_EQ(zqmta->Wait(), 0);

    EXPECT_EQ(env.read(victim), "root's own");
    EXPECT_TRUE(fs::exists(in / forged));
    EXPECT_TRUE(fs::exists(in / escape));
    EXPECT_FALSE(fs::exists(record));
    std::multiset<std::string> subjects;
    for (const auto &m : server.Messages()) {
        const size_t at = m.data.find("Subject: ");
        subjects.insert(at == std::string::npos ? "" : m.data.substr(at, m.data.find("\r\n", at) - at));
    }
    EXPECT_EQ(subjects.size(), size_t(kJobs - 1));
    EXPECT_EQ(subjects.count("Subject: job 0"), 0u) << "the recorded job was sent again";
    for (int k = 1; k < kJobs; ++k)
        EXPECT_EQ(subjects.count("Subject: job " + std::to_string(k)), 1u) << k;
    const std::string log = env.serviceLog();
    EXPECT_EQ(CountOf(log, "[" + (in / forgedShown).string() + "] has a name with a control character"), 2) << log;
    EXPECT_EQ(CountOf(log, "[" + (in / escapeShown).string() + "] has a name with a control character"), 2) << log;
    EXPECT_EQ(log.find("victim.txt] was sent"), std::string::npos) << log;
    // The recorded job was taken apart after the restart, unless its
    // discard had come before the kill.
    EXPECT_LE(CountOf(log, "job-0.sfm] was sent by a run that was cut short"), 1) << log;
}

}  // namespace
