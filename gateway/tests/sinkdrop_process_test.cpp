// The drop intake as an administrator sees it: zqmta runs in desktop mode
// on a private program folder and machine root, mail is dropped into
// SinkDrop the way a mail server drops it (written under another name, then
// renamed to "*.eml"), and each becomes committed jobs in the outgoing
// folder that jobdump reads back with their recipients and attachments. Mail
// in a dovecot mailbox comes the same way once the POP3 connector is on.
#include "service/tests/app_fixture.h"

#include "platform/serverdb/veltdb.h"
#include "service/config/mta_config.h"
#include "tests/mailclient/mail_servers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using velt::testing::AppEnv;
using velt::testing::Started;
using velt::testing::WaitFor;
using velt::testing::Zqmta;

namespace {

std::vector<fs::path> Files(const fs::path &folder, const std::string &ext)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ext)
            out.push_back(e.path());
    return out;
}

// JobDump - jobdump's output for the job files.
std::string JobDump(const std::vector<fs::path> &jobs)
{
    std::string command = std::string(VELT_BUILD_DIR) + "/tools/jobdump";
    for (const fs::path &job : jobs)
        command += " '" + job.string() + "'";
    std::string out;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << out;
    return out;
}

void Drop(const AppEnv &env, const std::string &name, const std::string &mail)
{
    fs::path part = env.program() / "SinkDrop" / (name + ".part");
    std::ofstream(part, std::ios::binary) << mail;
    fs::rename(part, env.program() / "SinkDrop" / (name + ".eml"));
}

TEST(SinkDropProcess, DroppedMailBecomesCommittedJobs)
{
    AppEnv env;
    fs::create_directories(env.program() / "SinkDrop");
    Zqmta zqmta;
    ASSERT_TRUE(Started(env, 1));

    Drop(env, "first",
         "x-receiver: <Ann.5551234@fax.quorvel>\r\nx-receiver: <7771234@sms.quorvel>\r\n"
         "From: Bob <bob@example.com>\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "See the report.\r\n--b\r\nContent-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n%PDF-1.4 tiny\r\n--b--\r\n");
    Drop(env, "second",
         "x-receiver: <Carl.5559876@fax.quorvel>\r\nFrom: bob@example.com\r\nSubject: Note\r\n\r\nshort\r\n");

    // Three jobs: fax and SMS of the first mail, fax of the second; the
    // drop folder holds nothing of them any more.
    ASSERT_TRUE(WaitFor([&] { return Files(env.program() / "out", ".sfm").size() == 3; }));
    ASSERT_TRUE(WaitFor([&] {
        return Files(env.program() / "SinkDrop", ".eml").empty() && Files(env.program() / "SinkDrop", ".rsa").empty();
    }));
    std::string dump = JobDump(Files(env.program() / "out", ".sfm"));
    for (const char *text : {"\t5551234\t\tAnn", "\t7771234", "\t5559876\t\tCarl", "attachment\t0\t13\t",
                             "subject\tReport", "subject\tNote", "sender\tbob@example.com"})
        EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump;
    EXPECT_TRUE(Files(env.program() / "out", ".sf_").empty());

    zqmta.Signal(SIGINT);
    EXPECT_EQ(zqmta.Wait(), 0);
}

}  // namespace

namespace {

// The POP3 connector switched on as an administrator does (settings saved,
// "deletefromserver" 0 set with velt-reg): mail in a dovecot mailbox becomes
// jobs, and the next run's scan takes nothing twice.
TEST(Pop3Process, MailboxBecomesJobsAndASecondScanMakesNoDuplicate)
{
    mailtest::Dovecot dovecot;   // before the program's folder: the last one made is the program's
    dovecot.Deliver("6000.a", "From: Ann <ann@example.com>\r\nTo: <Bob.5551234@fax.quorvel>\r\nSubject: a\r\n\r\nx\r\n");
    dovecot.Deliver("6001.b", "From: Ann <ann@example.com>\r\nTo: <Cy.5550000@fax.quorvel>\r\nSubject: b\r\n\r\ny\r\n");
    AppEnv env;
    fs::create_directories(env.program() / "SinkDrop");
    {
        velt::serverdb::RegisterServer();
        CMtaConfig config;
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        config.SetPop3Server("127.0.0.1");
        config.SetPop3Mailbox(mailtest::Dovecot::kUser);
        config.SetPop3Password(mailtest::Dovecot::kPassword);
        config.m_pop3Port = dovecot.pop3Port();
        config.m_pop3Enable = 1;
        ASSERT_TRUE(config.Save(nullptr));
    }
    std::string reg = std::string(VELT_BUILD_DIR) +
                      "/tools/velt-reg set 'HKLM\\SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG' deletefromserver "
                      "REG_DWORD 0 >/dev/null";
    ASSERT_EQ(std::system(reg.c_str()), 0);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Zqmta zqmta;
        ASSERT_TRUE(WaitFor([&] {
            return velt::testing::CountOf(env.serviceLog(), "DloadThread: POP3 pass done") == run;
        }));
        ASSERT_TRUE(WaitFor([&] {
            return Files(env.program() / "SinkDrop", ".rsp").empty() &&
                   Files(env.program() / "SinkDrop" / "incoming", ".rsp").empty();
        }));
        zqmta.Signal(SIGINT);
        EXPECT_EQ(zqmta.Wait(), 0);
        EXPECT_EQ(Files(env.program() / "out", ".sfm").size(), 2u);
        EXPECT_EQ(dovecot.StoredCount(), 2u);
    }
    EXPECT_NE(env.serviceLog().find("POP3 pass done, 0 of 2 messages taken"), std::string::npos);
}

}  // namespace
