// Tests of the SMTP sender: its bookkeeping of the component's progress
// lines and server replies, one message object sent end to end to the
// aiosmtpd test server (dots stuffed once, nothing unsafe in the envelope),
// and the test e-mail from its template.
#include "gateway/smtp_sender.h"

#include "platform/mailclient/smtp_component.h"
#include "platform/unicode/utf8.h"
#include "tests/mailclient/mail_servers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using mailtest::SmtpServer;
using velt::charset::Utf16ToUtf8;

namespace {

struct RecordingObserver : ISmtpSenderObserver {
    std::vector<std::string> calls;
    void OnProcessingQueuedFile(const char *name) override { calls.push_back(std::string("processing ") + name); }
    void OnQueuedFileDone(const char *name, BYTE failed) override
    {
        calls.push_back(std::string(failed ? "failed " : "sent ") + name);
    }
};

// Progress lines: which reach the observer, and which server line is kept.
TEST(SmtpSenderTrail, ProgressLinesAndKeptReply)
{
    struct Line {
        int direction;
        const char *text;
    };
    struct Case {
        const char *name;
        std::vector<Line> lines;
        std::vector<std::string> calls;
        std::string reply;
    } cases[] = {
        {"result without a name calls nobody", {{2, "Queued message succesfully sent."}}, {}, ""},
        {"a file sent",
         {{2, "Processing queued message file: a.queued"}, {2, "Queued message succesfully sent."}},
         {"processing a.queued", "sent a.queued"},
         ""},
        {"a file failed, the second result has no name",
         {{2, "Processing queued message file: b.queued"}, {1, "550 no"}, {2, "Error while sending queued file."},
          {2, "Error while sending queued file."}},
         {"processing b.queued", "failed b.queued"},
         "550 no"},
        {"the later 4xx/5xx line wins, a 250 does not", {{1, "451 later"}, {1, "550 refused"}, {1, "250 ok"}}, {},
         "550 refused"},
        {"connecting clears the reply and the name",
         {{2, "Processing queued message file: c.queued"}, {1, "550 x"}, {2, "Connecting to mail server."},
          {2, "Queued message succesfully sent."}},
         {"processing c.queued"},
         ""},
        {"client lines and other directions are ignored", {{0, "550 typed by us"}, {3, "451 x"}}, {}, ""},
        {"letter case of the prefix counts", {{2, "processing queued message file: d.queued"}}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingObserver observer;
        SmtpSender sender(&observer);
        for (const Line &l : c.lines)
            EXPECT_EQ(sender.FirePITrail(l.direction, l.text), 0);
        EXPECT_EQ(observer.calls, c.calls);
        EXPECT_EQ(sender.GetLastServerReply(), c.reply);
    }
}

class SmtpSenderTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;

    void SetUp() override
    {
        fs::create_directories(env.program() / "temp");
        fs::create_directories(env.program() / "templates");
        fs::copy_file(fs::path(VELT_SOURCE_DIR) / "templates/testemail.fbt",
                      env.program() / "templates/testemail.fbt");
        fs::copy_file(fs::path(VELT_BUILD_DIR) / "zqmtares.dll", env.program() / "zqmtares.dll");
    }

    // OwnFolders - a test server points the program and machine folders at
    // its own: they come back here.
    void OwnFolders()
    {
        setenv("VELT_PROGRAM_DIR", env.program().c_str(), 1);
        setenv("VELT_MACHINE_ROOT", env.machine().c_str(), 1);
    }

    static void Configure(SmtpSender &sender, int port)
    {
        sender.SetMailServer("127.0.0.1");
        sender.SetMailPort(port);
        sender.SetSSLStartMode(3);
    }
};

// A message object saved (which stuffs its dots) and sent: every line
// arrives as written, once; the component's Message-Id is copied in.
TEST_F(SmtpSenderTest, SavedMessageIsSentWithDotsStuffedOnce)
{
    SmtpServer server;
    CEmailMessage message;
    ASSERT_EQ(message.Create(), S_OK);
    ASSERT_EQ(message.ComposeA("a@example.com", "b@example.com", "dots", ".hidden\r\n..double\r\n.\r\nend\r\n"), S_OK);
    SmtpSender sender(nullptr);
    Configure(sender, server.port());
    ASSERT_EQ(sender.SendMessage(&message, 650), 0) << sender.GetLastErrorText("-");
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].envelope, "MAIL FROM:<a@example.com>\nRCPT TO:<b@example.com>\n");
    const std::string &data = messages[0].data;
    EXPECT_NE(data.find("\r\n.hidden\r\n..double\r\n.\r\nend"), std::string::npos) << data;
    EXPECT_EQ(data.rfind("\r\n", 0), std::string::npos);   // no empty line in front of the headers
    EXPECT_NE(data.find("Message-Id: <"), std::string::npos);
}

// Addresses that would change the envelope are refused before connecting.
TEST_F(SmtpSenderTest, UnsafeAddressesOfAMessageAreRefused)
{
    struct Case {
        const char16_t *from, *to;
    } cases[] = {
        {u"a@example.com", u"b@example.com\r\nRCPT TO:<evil@example.com>"},
        {u"a@example.com\r\nRCPT TO:<evil@example.com>", u"b@example.com"},
        {u"a@example.com", u"b@exa\x01mple.com"},
    };
    SmtpServer server;
    for (const Case &c : cases) {
        CEmailMessage message;
        ASSERT_EQ(message.Create(), S_OK);
        ASSERT_EQ(message.ComposeW(c.from, c.to, u"s", u"body"), S_OK);
        SmtpSender sender(nullptr);
        Configure(sender, server.port());
        EXPECT_NE(sender.SendMessage(&message, 650), 0) << Utf16ToUtf8(c.to);
    }
    EXPECT_TRUE(server.Messages().empty());
}

// Text given as already stuffed is sent as it stands, and refused when a
// lone "." line would end the data early.
TEST_F(SmtpSenderTest, StuffedTextIsNotStuffedAgain)
{
    struct Case {
        const char *text;
        int result;
        const char *arrives;
    } cases[] = {
        {"..one\r\nplain\r\n", 0, "\r\n\r\n.one\r\nplain\r\n"},
        {"a\r\n.\r\nMAIL FROM:<evil@example.com>\r\n", 101, nullptr},
        {"a\n.\nb\n", 101, nullptr},
    };
    SmtpServer server;
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        mailclient::SmtpComponent component(nullptr, nullptr);
        component.SetText(mailclient::SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
        component.SetNumber(mailclient::SMTPS_PROP_MAIL_PORT, server.port());
        component.SetNumber(mailclient::SMTPS_PROP_SSL_START_MODE, 3);
        component.SetText(mailclient::SMTPS_PROP_FROM, "a@example.com");
        component.SetText(mailclient::SMTPS_PROP_SEND_TO, "b@example.com");
        component.SetText(mailclient::SMTPS_PROP_MESSAGE_HEADERS, "Subject: s");
        component.SetText(mailclient::SMTPS_PROP_MESSAGE_TEXT, c.text);
        component.SetNumber(mailclient::SMTPS_PROP_MESSAGE_STUFFED, 1);
        EXPECT_EQ(component.Send(), c.result);
        if (c.arrives) {
            auto messages = server.Messages();
            ASSERT_EQ(messages.size(), ++expected);
            EXPECT_NE(messages.back().data.find(c.arrives), std::string::npos) << messages.back().data;
        }
    }
    EXPECT_EQ(server.Messages().size(), expected);
}

// A refused message gives the server's reply as the error text; without a
// kept reply the default is given.
TEST_F(SmtpSenderTest, ErrorTextIsTheServerReply)
{
    SmtpServer server({"--refuse", "b@example.com=550"});
    CEmailMessage message;
    ASSERT_EQ(message.Create(), S_OK);
    ASSERT_EQ(message.ComposeA("a@example.com", "b@example.com", "s", "body"), S_OK);
    SmtpSender sender(nullptr);
    Configure(sender, server.port());
    EXPECT_EQ(sender.SendMessage(&message, 650), 161);
    EXPECT_EQ(sender.GetLastErrorText("-").rfind("550", 0), 0u) << sender.GetLastErrorText("-");
    sender.FirePITrail(2, "Connecting to mail server.");
    EXPECT_EQ(sender.GetLastErrorText("default"), "default");
}

// The test e-mail: built from its template and sent, or not sent with the
// reason in the result text.
TEST_F(SmtpSenderTest, TestEmailFromTheTemplate)
{
    SmtpServer server({"--auth", "user:pw"});
    OwnFolders();
    std::u16string result;
    EXPECT_TRUE(SendTestEmail(u"admin@example.com", u"ops@example.com", u"127.0.0.1", TRUE, FALSE, u"user", u"pw",
                              server.port(), 3, result));
    EXPECT_NE(Utf16ToUtf8(result).find("was sent from admin@example.com to ops@example.com"), std::string::npos)
        << Utf16ToUtf8(result);
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].envelope, "MAIL FROM:<admin@example.com>\nRCPT TO:<ops@example.com>\n");
    EXPECT_NE(messages[0].data.find("Subject: Quorvel MTA test e-mail"), std::string::npos);
    EXPECT_NE(messages[0].data.find("Content-Type: text/html"), std::string::npos) << messages[0].data;

    EXPECT_FALSE(SendTestEmail(u"admin@example.com", u"ops@example.com", u"127.0.0.1", TRUE, FALSE, u"user",
                               u"wrong", server.port(), 3, result));
    EXPECT_NE(Utf16ToUtf8(result).find("was not sent"), std::string::npos) << Utf16ToUtf8(result);
    EXPECT_EQ(server.Messages().size(), 1u);
}

}  // namespace
