// The download thread's POP3 pass against real servers on loopback: a
// private dovecot (plain and STLS), a proxy that cuts RETR in the middle,
// and a scripted server that offers no STLS. Mail in the mailbox becomes
// ".rsp" files byte for byte and then jobs; with "deletefromserver" off a
// later scan takes only new mail; a message is deleted on the server only
// once its file is complete; a secure connection never logs in in clear.
#include "gateway/download_thread.h"

#include "gateway/tests/download_rig.h"

#include "gateway/reports.h"
#include "gateway/uidl_ledger.h"
#include "gateway/utilities.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/file_bytes.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/mailclient/scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

namespace fs = std::filesystem;
using mailtest::CutProxy;
using mailtest::Dovecot;
using mailtest::ScriptedServer;
using velt::testing::FileBytes;

namespace {

const std::string kFirst = "From: Ann <ann@example.com>\r\nTo: <Bob.5551234@fax.quorvel>\r\nSubject: one\r\n\r\n"
                           ".leading dot\r\nfirst body\r\n";
const std::string kSecond = "From: Ann <ann@example.com>\r\nTo: <7771234@sms.quorvel>\r\nSubject: two\r\n\r\n"
                            "second body\r\n";
const std::string kThird = "From: Ann <ann@example.com>\r\nTo: <Cy.5550000@fax.quorvel>\r\nSubject: three\r\n\r\n"
                           "third body\r\n";

std::vector<std::string> Sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

class Pop3PassTest : public ::testing::Test {
protected:
    Dovecot dovecot;                 // first: its own folder; the TempEnv below is the program's
    velt::testing::TempEnv env;
    DownloadRig<> rig;
    CMtaConfig &config = rig.config;
    std::unique_ptr<CDownloadThread> &thread = rig.thread;

    void SetUp() override
    {
        rig.Start();
        Account(dovecot.pop3Port(), false, true);
    }

    void Account(int port, bool secure, bool deleteFromServer)
    {
        config.SetPop3Server("127.0.0.1");
        config.SetPop3Mailbox(Dovecot::kUser);
        config.SetPop3Password(Dovecot::kPassword);
        config.m_pop3Port = port;
        config.m_pop3Secure = secure ? 1 : 0;
        config.m_deleteFromServer = deleteFromServer ? 1 : 0;
    }

    // EmptyDropAndMailbox - no file in SinkDrop, no message in the mailbox.
    void EmptyDropAndMailbox() const
    {
        for (const auto &e : fs::directory_iterator(env.program() / "SinkDrop"))
            fs::remove(e.path());
        for (const char *sub : {"new", "cur"})
            for (const auto &e : fs::directory_iterator(dovecot.maildir() / sub))
                fs::remove(e.path());
    }

    // Fetched - the contents of the ".rsp" files, sorted.
    std::vector<std::string> Fetched() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(env.program() / "SinkDrop"))
            if (e.path().extension() == ".rsp")
                out.push_back(FileBytes(e.path()));
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t Jobs() const
    {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(env.program() / "out"))
            n += e.path().extension() == ".sfm";
        return n;
    }
};

// Plain and STLS, messages deleted or left: each scan takes every message
// once, byte for byte, and deletes it only when so configured.
TEST_F(Pop3PassTest, ScansTakeEachMessageOnce)
{
    struct Case {
        const char *what;
        bool secure;
        bool deleteFromServer;
    };
    const Case cases[] = {
        {"plain, deleted", false, true},
        {"plain, left on the server", false, false},
        {"STLS, deleted", true, true},
        {"STLS, left on the server", true, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptyDropAndMailbox();
        // Fresh messages (new unique ids) for each case.
        dovecot.Deliver(std::to_string(2000 + n++) + ".a", kFirst);
        dovecot.Deliver(std::to_string(2000 + n++) + ".b", kSecond);
        Account(dovecot.pop3Port(), c.secure, c.deleteFromServer);

        thread->PollPop3Connector();
        EXPECT_EQ(Fetched(), Sorted({kFirst, kSecond}));
        EXPECT_EQ(dovecot.StoredCount(), c.deleteFromServer ? 0u : 2u);

        dovecot.Deliver(std::to_string(2000 + n++) + ".c", kThird);
        thread->PollPop3Connector();
        EXPECT_EQ(Fetched(), Sorted({kFirst, kSecond, kThird}));
        EXPECT_EQ(dovecot.StoredCount(), c.deleteFromServer ? 0u : 3u);
    }
}

// The whole pass: mail in the mailbox becomes jobs, and a second scan with
// the messages left on the server makes no duplicate.
TEST_F(Pop3PassTest, MailboxBecomesJobsWithoutDuplicates)
{
    Account(dovecot.pop3Port(), false, false);
    dovecot.Deliver("3000.a", kFirst);
    dovecot.Deliver("3001.b", kSecond);
    thread->PollPop3Connector();
    thread->ProcessSinkDrop();
    EXPECT_EQ(Jobs(), 2u);
    EXPECT_TRUE(Fetched().empty());

    thread->PollPop3Connector();
    thread->ProcessSinkDrop();
    EXPECT_EQ(Jobs(), 2u);
    EXPECT_EQ(dovecot.StoredCount(), 2u);
}

// A connection cut in the middle of RETR leaves no file and deletes
// nothing; the next scan takes the message whole.
TEST_F(Pop3PassTest, CutRetrieveLeavesNoFileAndNoDeletion)
{
    dovecot.Deliver("4000.a", kFirst + std::string(200000, 'x') + "\r\n");
    CutProxy proxy(dovecot.pop3Port(), "RETR 1", 20000);
    Account(proxy.port(), false, true);
    thread->PollPop3Connector();
    EXPECT_TRUE(proxy.cut());
    EXPECT_TRUE(Fetched().empty());
    EXPECT_EQ(dovecot.StoredCount(), 1u);

    Account(dovecot.pop3Port(), false, true);
    thread->PollPop3Connector();
    EXPECT_EQ(Fetched(), (std::vector<std::string>{kFirst + std::string(200000, 'x') + "\r\n"}));
    EXPECT_EQ(dovecot.StoredCount(), 0u);
}

// A list of messages taken that cannot be read (not a file, or not a list
// of ids) would make every message look new: the scan fetches nothing and
// deletes nothing, and leaves the list as it is; once the list is sound
// again, only new mail is taken.
TEST_F(Pop3PassTest, AnUnreadableLedgerFetchesNothingAndIsNeverOverwritten)
{
    struct Case {
        const char *what;
        bool folder;   // else a line that is no id
        bool deleteFromServer;
    };
    const Case cases[] = {
        {"a folder in its place, left on the server", true, false},
        {"a line that is no id, left on the server", false, false},
        {"a line that is no id, deleted", false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptyDropAndMailbox();
        Account(dovecot.pop3Port(), false, false);
        dovecot.Deliver(std::to_string(6000 + n++) + ".a", kFirst);
        thread->PollPop3Connector();
        ASSERT_EQ(Fetched(), std::vector<std::string>{kFirst});

        CUidlLedger ledger("127.0.0.1", dovecot.pop3Port(), Dovecot::kUser);
        fs::path path = ledger.Path();
        std::string sound = FileBytes(path);
        ASSERT_FALSE(sound.empty());
        std::string broken = sound + "bad\x01id\n";
        if (c.folder) {
            fs::remove(path);
            fs::create_directories(path);
        } else {
            mailtest::WriteFile(path, broken);
        }
        Account(dovecot.pop3Port(), false, c.deleteFromServer);
        dovecot.Deliver(std::to_string(6000 + n++) + ".b", kSecond);
        thread->PollPop3Connector();
        EXPECT_EQ(Fetched(), std::vector<std::string>{kFirst});
        EXPECT_EQ(dovecot.StoredCount(), 2u);
        if (c.folder)
            EXPECT_TRUE(fs::is_directory(path));
        else
            EXPECT_EQ(FileBytes(path), broken);

        if (c.folder)
            fs::remove(path);
        mailtest::WriteFile(path, sound);
        thread->PollPop3Connector();
        EXPECT_EQ(Fetched(), Sorted({kFirst, kSecond}));
        EXPECT_EQ(dovecot.StoredCount(), c.deleteFromServer ? 0u : 2u);
    }
}

// With the secure flag, a server that offers no STLS gets neither user
// name nor password: the connector hangs up instead.
TEST_F(Pop3PassTest, SecureConnectionNeverFallsBackToClearText)
{
    std::mutex lock;
    std::vector<std::string> lines;
    ScriptedServer server([&](ScriptedServer::Peer &p) {
        p.Send("+OK ready\r\n");
        try {
            for (;;) {
                std::string line = p.ExpectLine("");
                {
                    std::lock_guard<std::mutex> g(lock);
                    lines.push_back(line);
                }
                if (line.rfind("CAPA", 0) == 0)
                    p.Send("+OK\r\nUSER\r\nUIDL\r\n.\r\n");
                else
                    p.Send("+OK\r\n");
            }
        } catch (const ScriptedServer::Peer::Gone &) {
            p.Mark("closed");
            throw;
        }
    });
    Account(server.port(), true, true);
    thread->PollPop3Connector();
    ASSERT_TRUE(server.WaitMark("closed"));
    std::lock_guard<std::mutex> g(lock);
    for (const std::string &line : lines) {
        EXPECT_NE(line.rfind("USER", 0), 0u) << line;
        EXPECT_NE(line.rfind("PASS", 0), 0u) << line;
    }
    EXPECT_TRUE(Fetched().empty());
}

}  // namespace

namespace {

// The connector's result codes: parameters, state, and the component's own
// error text after a refused login.
TEST(Pop3MailDrop, ResultCodesFollowTheSession)
{
    Dovecot dovecot;
    dovecot.Deliver("5000.a", kFirst);
    velt::testing::TempEnv env;
    pop3maildrop_c drop;
    char text[256];
    int count = -1;
    std::string uid;

    EXPECT_EQ(drop.disconnect(), kPop3Ok);
    EXPECT_EQ(drop.getmessagecount(&count), kPop3NotConnected);
    EXPECT_EQ(drop.retrievemessage(0, (env.root() / "x").c_str()), kPop3NotConnected);
    EXPECT_EQ(drop.connect(nullptr, "p", "127.0.0.1", 110, FALSE), kPop3InvalidParameter);
    EXPECT_EQ(drop.geterrortext(text, sizeof text), kPop3Ok);
    EXPECT_STREQ(text, "invalid paramater");

    EXPECT_GE(drop.connect(Dovecot::kUser, "wrong", "127.0.0.1", dovecot.pop3Port(), FALSE), 100);
    EXPECT_EQ(drop.geterrortext(text, sizeof text), kPop3Ok);
    EXPECT_NE(std::string(text).find("-ERR"), std::string::npos) << text;

    ASSERT_EQ(drop.connect(Dovecot::kUser, Dovecot::kPassword, "127.0.0.1", dovecot.pop3Port(), FALSE), kPop3Ok);
    EXPECT_EQ(drop.connect(Dovecot::kUser, Dovecot::kPassword, "127.0.0.1", dovecot.pop3Port(), FALSE),
              kPop3AlreadyConnected);
    EXPECT_EQ(drop.getmessagecount(nullptr), kPop3InvalidParameter);
    ASSERT_EQ(drop.getmessagecount(&count), kPop3Ok);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(drop.retrievemessage(-1, (env.root() / "x").c_str()), kPop3InvalidParameter);
    EXPECT_EQ(drop.retrievemessage(0, ""), kPop3InvalidParameter);
    ASSERT_EQ(drop.retrievemessage(0, (env.root() / "m1").c_str()), kPop3Ok);   // index 0 is message 1
    EXPECT_EQ(FileBytes(env.root() / "m1"), kFirst);
    EXPECT_EQ(drop.retrievemessage(0, (env.root() / "none" / "m1").c_str()), kPop3FileError);
    EXPECT_FALSE(fs::exists(env.root() / "none"));
    ASSERT_EQ(drop.getmessageuid(0, uid), kPop3Ok);
    EXPECT_FALSE(uid.empty());
    EXPECT_EQ(drop.deletemessage(-1), kPop3InvalidParameter);
    EXPECT_EQ(drop.disconnect(), kPop3Ok);
    EXPECT_EQ(dovecot.StoredCount(), 1u);
}

}  // namespace

namespace {

// A retrieve that fails - the server refuses RETR, or hangs up in the middle
// of the message - takes nothing: no file, no DELE, no id kept; the next
// scan of the same mailbox (same server and port) takes the message once.
TEST(Pop3PassFailures, AFailedRetrieveIsFetchedAtTheNextScan)
{
    struct Case {
        const char *what;
        std::function<void(ScriptedServer::Peer &)> retr;   // the first session's answer to RETR 1
    };
    const Case cases[] = {
        {"refused", [](ScriptedServer::Peer &p) { p.Send("-ERR cannot read it now\r\n"); }},
        {"cut", [](ScriptedServer::Peer &p) {
             p.Send("+OK\r\n" + kSecond.substr(0, 20));
             p.HangUp();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        velt::testing::TempEnv env;
        std::atomic<int> session{0};
        ScriptedServer server(
            [&](ScriptedServer::Peer &p) {
                if (++session > 1)
                    return ScriptedServer::Pop3Mailbox(p, {{"m-1", kSecond}});
                p.Send("+OK ready\r\n");
                for (const char *verb : {"USER", "PASS"}) {
                    p.ExpectLine(verb);
                    p.Send("+OK\r\n");
                }
                p.ExpectLine("STAT");
                p.Send("+OK 1 100\r\n");
                p.ExpectLine("UIDL 1");
                p.Send("+OK 1 m-1\r\n");
                p.ExpectLine("LIST 1");
                p.Send("+OK 1 100\r\n");
                p.ExpectLine("RETR 1");
                c.retr(p);
                for (;;) {
                    std::string line = p.ExpectLine("");
                    p.Send("+OK\r\n");
                }
            },
            ScriptedServer::Tls::None, 2);
        DownloadRig<> rig;
        rig.Start();
        rig.config.SetPop3Server("127.0.0.1");
        rig.config.SetPop3Mailbox("alice");
        rig.config.SetPop3Password("secret");
        rig.config.m_pop3Port = server.port();
        rig.config.m_pop3Secure = 0;
        rig.config.m_deleteFromServer = 1;

        rig.thread->PollPop3Connector();
        auto files = [&] {
            std::vector<std::string> out;
            for (const auto &e : fs::directory_iterator(env.program() / "SinkDrop"))
                if (!e.is_directory())
                    out.push_back(FileBytes(e.path()));
            return out;
        };
        EXPECT_EQ(files(), std::vector<std::string>{});
        EXPECT_EQ(server.Count("DELE"), 0u);

        rig.thread->PollPop3Connector();
        EXPECT_EQ(files(), std::vector<std::string>{kSecond});
        EXPECT_EQ(server.Count("RETR 1"), 2u);
        EXPECT_EQ(server.Count("DELE 1"), 1u);
    }
}

}  // namespace
