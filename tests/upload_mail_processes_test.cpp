// Black-box test of the way back: zqmta runs in a desktop run under a private
// program folder; faxsim turns fax jobs into result jobs in the in folder;
// they arrive at the aiosmtpd test server (set as the SMTP server with
// velt-db, the fax domain with velt-reg) as e-mail with the result headers,
// and the in folder is empty afterwards. With the server away they wait in
// the undeliverable folder, and arrive once a server is there again.
#include "platform/jobfile/fax_frmt_message.h"
#include "service/tests/app_fixture.h"
#include "tests/mailclient/mail_servers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using velt::testing::AppEnv;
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

}  // namespace
