// The MTA as a whole in desktop mode with the GSM simulator as its GSM
// library: an SMS job dropped into out/sms goes out through the simulator
// and leaves its CSV line and archive record; an SMS arriving at the
// simulator's inbox reaches the routed user as a report e-mail at the
// aiosmtpd server on loopback.
#include "platform/serverdb/table_rows.h"
#include "service/tests/app_fixture.h"
#include "sms/tests/sms_thread_rig.h"
#include "tests/mailclient/mail_servers.h"

namespace {

using velt::testing::AppEnv;
using velt::testing::Started;
using velt::testing::WaitFor;
using velt::testing::Zqmta;

// Utf16le - the UTF-16LE bytes of an ASCII text (report bodies are UTF-16LE).
std::string Utf16le(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// FileHolding - the first file under `folder` whose bytes hold every text,
// each as it stands or in UTF-16LE.
std::string FileHolding(const AppEnv &env, const std::filesystem::path &folder, std::vector<std::string> texts)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file())
            continue;
        const std::string bytes = env.read(it->path());
        bool all = true;
        for (const std::string &t : texts)
            all = all && (bytes.find(t) != std::string::npos || bytes.find(Utf16le(t)) != std::string::npos);
        if (all)
            return it->path().string();
    }
    return "";
}

TEST(SmsProcess, JobGoesOutThroughTheSimulatorAndAReceivedSmsReachesItsUser)
{
    mailtest::SmtpServer server;
    AppEnv env;   // after the server: the program and machine folders are this test's
    const auto inbox = env.root() / "sim-inbox", outbox = env.root() / "sim-outbox";
    std::filesystem::create_directories(inbox);
    std::filesystem::create_directories(outbox);
    std::filesystem::copy_file(smstest::SimulatorPath(), env.program() / GSM_SERVICES_LIBRARY_NAME);
    std::filesystem::copy(std::filesystem::path(VELT_BUILD_DIR) / "templates", env.program() / "templates");
    smstest::WriteSimConfig(env.program(), "<zqsmscomms enabled=\"1\"><service name=\"Simulated GSM\" autoroute=\"1\"/>"
                                           "<folders inbox=\"" + inbox.string() + "\" outbox=\"" + outbox.string() +
                                               "\"/></zqsmscomms>");
    {
        velt::serverdb::RegisterServer();
        ComPtr<IVeltDbTables> tables;
        ASSERT_EQ(OpenServerTables(&tables), S_OK);
        smstest::AddRow(tables.Get(), u"users", {{u"userid", u"bob"}, {u"email", u"bob@example.com"}});
        smstest::AddRow(tables.Get(), u"users", {{u"userid", u"carol"}, {u"email", u"carol@example.com"}});
        smstest::AddRow(tables.Get(), u"smsrouters", {{u"user", u"carol"}});
    }
    // The report mail goes to the test's SMTP server, set as an administrator sets it.
    const std::string tool = std::string(VELT_BUILD_DIR) + "/tools/velt-db";
    ASSERT_EQ(std::system((tool + " set IZQ_QLX_SMTPsrvr 127.0.0.1 >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((tool + " set IZQ_QLX_SMTPport " + std::to_string(server.port()) + " >/dev/null").c_str()),
              0);
    std::filesystem::create_directories(env.program() / "out/sms");
    Zqmta zqmta;
    ASSERT_TRUE(Started(env, 1));

    // Outbound: bob's job to one number.
    const std::string body = (env.root() / "body.txt").string();
    std::ofstream(body) << "Lunch at one?";
    CFaxFrmtMessage job;
    const std::string temp = (env.program() / "out/sms/job1.sf_").string();
    ASSERT_TRUE(job.Create(temp.c_str()));
    job.SetSender(u"bob");
    job.SetSubject(u"lunch");
    personalinfo_s info{};
    info.dwRecipType = 1;
    std::snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "+44 7700 900456");
    ASSERT_TRUE(job.RecipAdd(nullptr, &info));
    ASSERT_TRUE(job.SetBodyFile(body.c_str()));
    ASSERT_EQ(job.Close(), S_OK);
    const auto committed = env.program() / "out/sms/job1.sfm";
    std::filesystem::rename(temp, committed);

    ASSERT_TRUE(WaitFor([&] { return !FileHolding(env, outbox, {"+447700900456", "Lunch at one?"}).empty(); }))
        << env.read(env.program() / "logs/MTA_SMSThread.log") << env.serviceLog();
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(committed); }));
    EXPECT_TRUE(WaitFor([&] {
        return env.read(env.program() / "logs/smsout.csv").find("\"bob\",\"+447700900456\"") != std::string::npos;
    })) << env.read(env.program() / "logs/smsout.csv");
    EXPECT_TRUE(WaitFor([&] { return !FileHolding(env, env.program() / "archive", {"+447700900456"}).empty(); }));
    // The route is stored after the send is logged and archived: the reply
    // is dropped only once bob's route to that number is in the store.
    ASSERT_TRUE(WaitFor([&] { return !FileHolding(env, env.program() / "data", {"bob", "+447700900456"}).empty(); }))
        << env.read(env.program() / "logs/MTA_SMSThread.log");

    // Inbound: the reply from that number is routed to bob by the route
    // the sent SMS left and to carol by the router list, and becomes one
    // report mail to both their addresses.
    std::ofstream(inbox / "reply.tmp") << "07700900456\nYes, see you there\n";
    std::filesystem::rename(inbox / "reply.tmp", inbox / "reply.sms");
    EXPECT_TRUE(WaitFor([&] {
        return env.read(env.program() / "logs/smsin.csv").find("\"07700900456\",\"bob,carol\"") != std::string::npos;
    })) << env.read(env.program() / "logs/smsin.csv");
    std::string mail;
    EXPECT_TRUE(WaitFor([&] {
        for (const auto &m : server.Messages())
            if (m.data.find("07700900456") != std::string::npos)
                mail = m.envelope + m.data;
        return !mail.empty();
    })) << env.serviceLog() << env.read(env.file("ltmta.txt"));
    EXPECT_NE(mail.find("RCPT TO:<bob@example.com>\nRCPT TO:<carol@example.com>\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Yes, see you there"), std::string::npos) << mail;

    zqmta.Signal(SIGTERM);
    EXPECT_EQ(zqmta.Wait(), 0);
}

}  // namespace
