// hostile_server_test.cpp - the mail components against servers that hang
// up, answer out of turn, trickle their replies or report nonsense counts:
// the process survives, the session ends with an error, no file is lost.
#include "platform/mailclient/mail_connection.h"
#include "platform/mailclient/pop3_component.h"
#include "platform/mailclient/smtp_component.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/mailclient/scripted_server.h"
#include "tests/mailclient/trail.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace mailclient;
using mailtest::ReadFile;
using mailtest::ScriptedServer;
using mailtest::WriteFile;
using Peer = mailtest::ScriptedServer::Peer;
namespace fs = std::filesystem;

namespace {

// Larger than every socket buffer between client and server, so the client
// is still sending when the server reacts to its first bytes.
const std::string kLargeBody = "Subject: large\r\n\r\n" + std::string(16 << 20, 'x');

std::string Queued(const std::string &from, const std::string &body)
{
    return "MAIL FROM:<" + from + ">\r\nRCPT TO:<fax@fax.local>\r\nDATA\r\n" + body + "\r\n.\r\n";
}

// SMTP dialogue pieces of a well-behaved server.
void Greet(Peer &p)
{
    p.Send("220 test server\r\n");
    p.ExpectLine("EHLO");
    p.Send("250 test server\r\n");
}

void EnvelopeUpToData(Peer &p)
{
    p.ExpectLine("MAIL FROM");
    p.Send("250 sender ok\r\n");
    p.ExpectLine("RCPT TO");
    p.Send("250 recipient ok\r\n");
    p.ExpectLine("DATA");
}

// ServeRest - the rest of a normal session: every command accepted.
void ServeRest(Peer &p)
{
    for (;;) {
        std::string line = p.ExpectLine("");
        if (line.rfind("QUIT", 0) == 0) {
            p.Send("221 bye\r\n");
            return;
        }
        if (line == "DATA") {
            p.Send("354 go on\r\n");
            p.ReadUntil("\r\n.\r\n");
            p.Send("250 accepted\r\n");
        } else {
            p.Send("250 ok\r\n");
        }
    }
}

// SigpipeDefault - SIGPIPE at its default (ending the process) for one test,
// whatever the test runner set.
class SigpipeDefault {
public:
    SigpipeDefault() { old_ = signal(SIGPIPE, SIG_DFL); }
    ~SigpipeDefault() { signal(SIGPIPE, old_); }

private:
    sighandler_t old_;
};

class HostileServerTest : public ::testing::Test {
protected:
    HostileServerTest() { fs::create_directories(queue()); }
    fs::path queue() const { return env.root() / "emailqueue"; }
    fs::path drop() const { return env.root() / "SinkDrop"; }

    int RunQueue(const ScriptedServer &server, int timeoutMs = 60000)
    {
        SmtpComponent smtp(nullptr, nullptr);
        smtp.SetTimeout(timeoutMs);
        smtp.SetText(SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
        smtp.SetNumber(SMTPS_PROP_MAIL_PORT, server.port());
        smtp.SetNumber(SMTPS_PROP_SSL_START_MODE, TLS_NONE);
        int r = smtp.Do(SMTPS_METHOD_PROCESS_QUEUE, {queue().string()});
        lastError = smtp.GetLastError();
        return r;
    }

    std::unique_ptr<Pop3Component> Pop(const ScriptedServer &server, int timeoutMs = 60000)
    {
        auto pop = std::make_unique<Pop3Component>(nullptr, nullptr);
        pop->SetTimeout(timeoutMs);
        pop->SetText(POPS_PROP_MAIL_SERVER, "127.0.0.1");
        pop->SetNumber(POPS_PROP_MAIL_PORT, server.port());
        pop->SetNumber(POPS_PROP_SSL_START_MODE, TLS_NONE);
        pop->SetText(POPS_PROP_USER, "alice");
        pop->SetText(POPS_PROP_PASSWORD, "secret");
        return pop;
    }

    std::vector<std::string> Files(const fs::path &folder) const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    velt::testing::TempEnv env;
    std::string lastError;
};

}  // namespace

// A peer that hung up turns the writes that follow into an error, on the
// plain and the TLS path, instead of a SIGPIPE that ends the process.
TEST_F(HostileServerTest, WritesToAPeerThatHungUpFailWithoutSigpipe)
{
    SigpipeDefault sigpipe;
    for (ScriptedServer::Tls tls : {ScriptedServer::Tls::None, ScriptedServer::Tls::Implicit}) {
        SCOPED_TRACE(tls == ScriptedServer::Tls::None ? "plain" : "TLS");
        ScriptedServer server([](Peer &p) { p.HangUp(); }, tls);
        MailConnection connection;
        ASSERT_EQ(MAIL_OK, connection.Open("127.0.0.1", uint16_t(server.port()))) << connection.ErrorText();
        if (tls == ScriptedServer::Tls::Implicit) {
            ASSERT_EQ(MAIL_OK, connection.StartTls([](const ServerCertificate &) { return true; }));
        }
        ASSERT_TRUE(server.WaitDone());
        connection.StartTransfer();
        EXPECT_EQ(MAIL_ERR_CONNECTION_LOST, connection.Write(kLargeBody)) << connection.ErrorText();
    }
}

// The same through the SMTP component over implicit TLS: the server takes
// the first bytes of a message and hangs up; the file stays for a retry.
TEST_F(HostileServerTest, SmtpServerHangingUpDuringTlsDataKeepsTheFile)
{
    SigpipeDefault sigpipe;
    ScriptedServer server(
        [](Peer &p) {
            Greet(p);
            EnvelopeUpToData(p);
            p.Send("354 go on\r\n");
            p.ReadSome();
            p.HangUp();
        },
        ScriptedServer::Tls::Implicit);
    WriteFile(queue() / "a.queued", Queued("a@example.org", kLargeBody));
    mailtest::Trail trail(SMTPS_EVENT_PITRAIL, SMTPS_EVENT_SSL_SERVER_AUTHENTICATION);  // accepts the certificate
    SmtpComponent smtp(&mailtest::Trail::Dispatch, &trail);
    smtp.SetText(SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
    smtp.SetNumber(SMTPS_PROP_MAIL_PORT, server.port());
    smtp.SetNumber(SMTPS_PROP_SSL_START_MODE, TLS_IMPLICIT);
    EXPECT_EQ(MAIL_ERR_CONNECTION_LOST, smtp.Do(SMTPS_METHOD_PROCESS_QUEUE, {queue().string()}))
        << smtp.GetLastError();
    EXPECT_EQ(std::vector<std::string>{"a.failed"}, Files(queue()));
}

// A reply that answers something else than the command just sent - early,
// unasked, or of the wrong kind - ends the session with an error. The file
// in progress is kept (failed, for a retry), never deleted as sent, and
// the server's stray replies are never matched to the next file.
TEST_F(HostileServerTest, SmtpRepliesOutOfStepEndTheSessionAndKeepTheFile)
{
    struct Case {
        const char *name;
        bool large;
        ScriptedServer::Script script;
    };
    const Case cases[] = {
        {"DATA answered with 250", false,
         [](Peer &p) {
             Greet(p);
             EnvelopeUpToData(p);
             p.Send("250 ok\r\n");
             p.ReadUntil("\r\n.\r\n");
             p.Send("250 accepted\r\n");
             ServeRest(p);
         }},
        {"MAIL FROM answered with 354", false,
         [](Peer &p) {
             Greet(p);
             p.ExpectLine("MAIL FROM");
             p.Send("354 go on\r\n");
             ServeRest(p);
         }},
        {"a line nobody asked for after EHLO", false,
         [](Peer &p) {
             p.Send("220 test server\r\n");
             p.ExpectLine("EHLO");
             p.Send("250 test server\r\n250 unasked\r\n");
             ServeRest(p);
         }},
        {"354 with the data reply at once", false,
         [](Peer &p) {
             Greet(p);
             EnvelopeUpToData(p);
             p.Send("354 go on\r\n250 accepted\r\n");
             p.ReadUntil("\r\n.\r\n");
             p.Send("451 try again later\r\n");
             ServeRest(p);
         }},
        {"250 while the data is still coming, 451 after the dot", true,
         [](Peer &p) {
             Greet(p);
             EnvelopeUpToData(p);
             p.Send("354 go on\r\n");
             p.ReadSome();
             p.Send("250 accepted\r\n");
             p.ReadUntil("\r\n.\r\n");
             p.Send("451 try again later\r\n");
             ServeRest(p);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(queue());
        fs::create_directories(queue());
        std::string first = Queued("a@example.org", c.large ? kLargeBody : "Subject: a\r\n\r\na");
        WriteFile(queue() / "a.queued", first);
        WriteFile(queue() / "b.queued", Queued("b@example.org", "Subject: b\r\n\r\nb"));
        ScriptedServer server(c.script);

        EXPECT_EQ(MAIL_ERR_PROTOCOL, RunQueue(server)) << lastError;
        EXPECT_EQ((std::vector<std::string>{"a.failed", "b.queued"}), Files(queue()));
        EXPECT_EQ(first, ReadFile(queue() / "a.failed"));
        ASSERT_TRUE(server.WaitDone());
        EXPECT_EQ(0u, server.Count("MAIL FROM:<b@"));
    }
}

// A server that trickles its reply a byte at a time meets one deadline for
// the command and its whole reply; a message being retrieved must keep
// moving. Each script would end in a complete, successful session after
// 30 seconds, long after the 300 ms time-out.
TEST_F(HostileServerTest, TricklingServerMeetsOneDeadline)
{
    const std::string slow(1500, 'x');  // 30 seconds at 20 ms a byte
    struct Case {
        const char *name;
        bool smtp;
        ScriptedServer::Script script;
    };
    const Case cases[] = {
        {"SMTP greeting", true,
         [&](Peer &p) {
             p.Trickle("220 " + slow + "\r\n");
             p.ExpectLine("EHLO");
             p.Send("250 test server\r\n");
             ServeRest(p);
         }},
        {"SMTP EHLO reply", true,
         [&](Peer &p) {
             p.Send("220 test server\r\n");
             p.ExpectLine("EHLO");
             p.Trickle("250-" + slow + "\r\n250 test server\r\n");
             ServeRest(p);
         }},
        {"POP3 greeting", false,
         [&](Peer &p) {
             p.Trickle("+OK " + slow + "\r\n");
             ScriptedServer::Pop3Login(p, "+OK 1 100", false);
             p.ExpectLine("RETR 1");
             p.Send("+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n");
         }},
        {"POP3 message", false,
         [&](Peer &p) {
             ScriptedServer::Pop3Login(p, "+OK 1 1600");
             p.ExpectLine("RETR 1");
             p.Send("+OK\r\nSubject: x\r\n\r\n");
             p.Trickle(slow + "\r\n.\r\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        if (c.smtp) {
            WriteFile(queue() / "a.queued", Queued("a@example.org", "Subject: a\r\n\r\na"));
            EXPECT_EQ(MAIL_ERR_TIMEOUT, RunQueue(server, 300)) << lastError;
            EXPECT_EQ(std::vector<std::string>{"a.queued"}, Files(queue()));
        } else {
            auto pop = Pop(server, 300);
            int r = pop->Connect();
            if (r == MAIL_OK) {
                fs::create_directories(drop());
                pop->SetText(POPS_PROP_LOCAL_FILE, (drop() / "m.eml").string());
                pop->SetNumber(POPS_PROP_MESSAGE_NUMBER, 1);
                r = pop->Retrieve();
                EXPECT_TRUE(Files(drop()).empty());
            }
            EXPECT_EQ(MAIL_ERR_TIMEOUT, r) << pop->GetLastError();
            EXPECT_FALSE(pop->IsConnected());
        }
        EXPECT_TRUE(server.WaitDone());
    }
}

// STAT gives the loop bound of a download pass: a count or size that is
// negative, overflows or exceeds any mailbox fails the connection.
TEST_F(HostileServerTest, Pop3UnsoundStatFailsConnect)
{
    struct Case {
        const char *stat;
        int result;
        int64_t count;
    };
    const Case cases[] = {
        {"+OK 2 320", MAIL_OK, 2},
        {"+OK 0 0", MAIL_OK, 0},
        {"+OK 1000000 4000000000", MAIL_OK, 1000000},
        {"+OK 2 320 and a comment", MAIL_OK, 2},
        {"+OK 1000001 5", MAIL_ERR_PROTOCOL, 0},
        {"+OK 4294967297 5", MAIL_ERR_PROTOCOL, 0},
        {"+OK 99999999999999999999 5", MAIL_ERR_PROTOCOL, 0},
        {"+OK -1 0", MAIL_ERR_PROTOCOL, 0},
        {"+OK 2 -5", MAIL_ERR_PROTOCOL, 0},
        {"+OK 2 99999999999999999999", MAIL_ERR_PROTOCOL, 0},
        {"+OK 2", MAIL_ERR_PROTOCOL, 0},
        {"+OK 2x 5", MAIL_ERR_PROTOCOL, 0},
        {"+OK +2 5", MAIL_ERR_PROTOCOL, 0},
        {"+OK", MAIL_ERR_PROTOCOL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stat);
        std::string stat = c.stat;
        ScriptedServer server([stat](Peer &p) { ScriptedServer::Pop3Login(p, stat); });
        auto pop = Pop(server);
        EXPECT_EQ(c.result, pop->Connect()) << pop->GetLastError();
        EXPECT_EQ(c.result == MAIL_OK, pop->IsConnected());
        if (c.result == MAIL_OK) {
            EXPECT_EQ(c.count, pop->GetNumber(POPS_PROP_MESSAGE_COUNT));
        }
    }
}
