// The POP3 pass against a scripted mailbox with messages over the gateway's
// size limit beside normal ones: the normal ones are fetched and deleted;
// one whose listed size is over the limit is never retrieved, one whose
// listed size lies is cut off as its bytes pass the limit; neither leaves a
// file or is deleted, each is named once in the service log (with its
// sender), and later scans pass over them until the limit grows.
#include "gateway/download_thread.h"

#include "gateway/mail_size_limit.h"
#include "gateway/tests/download_rig.h"
#include "gateway/tests/max_mail_size_setting.h"
#include "gateway/uidl_ledger.h"
#include "platform/registry/registry.h"
#include "platform/testing/file_bytes.h"
#include "service/service_log.h"
#include "tests/mailclient/scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using mailtest::ScriptedServer;
using Message = mailtest::ScriptedServer::MailboxMessage;
using velt::testing::Count;
using velt::testing::FileBytes;

namespace {

std::string Mail(const std::string &from, const std::string &subject, size_t bodyLines)
{
    std::string text = "From: " + from + "\r\nTo: <Bob.5551234@fax.quorvel>\r\nSubject: " + subject + "\r\n\r\n";
    for (size_t i = 0; i < bodyLines; ++i)
        text += "line " + std::to_string(i) + " of the body\r\n";
    return text;
}

class Pop3SizeLimitTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    DownloadRig<> rig;
    const std::string small1 = Mail("Ann <ann@example.com>", "small one", 3);
    const std::string small2 = Mail("Ann <ann@example.com>", "small two", 4);
    // Over 2,000 bytes: the listed one tells its size, the other lists 100.
    const std::string listedBig = Mail("Big \x01Sender <big@example.com>", "big", 200);
    const std::string lyingBig = Mail("Liar <liar@example.com>", "lying", 300);
    std::vector<Message> box{{"s1", small1}, {"big-listed", listedBig}, {"big-lying", lyingBig, 100},
                             {"s2", small2}};

    // One server for every scan: the list of messages taken is kept per
    // server, port and mailbox.
    ScriptedServer server{[this](ScriptedServer::Peer &p) { ScriptedServer::Pop3Mailbox(p, box); },
                          ScriptedServer::Tls::None, 3};

    void SetUp() override
    {
        rig.Start();
        OpenServiceLog();
        rig.config.m_pop3Port = server.port();
        rig.config.SetPop3Server("127.0.0.1");
        rig.config.SetPop3Mailbox("alice");
        rig.config.SetPop3Password("secret");
        rig.config.m_pop3Secure = 0;
        rig.config.m_deleteFromServer = 1;
        Limit(2000);
    }

    static void Limit(DWORD bytes)
    {
        SetMaxMailSize(bytes);
        ASSERT_EQ(MaxMailSize(), bytes);
    }

    // Scan - one POP3 pass against a fresh server over the box; the lines
    // the server received.
    std::vector<std::string> Scan()
    {
        size_t before = server.Received().size();
        rig.thread->PollPop3Connector();
        std::vector<std::string> lines = server.Received();
        return std::vector<std::string>(lines.begin() + long(before), lines.end());
    }
    void TearDown() override { CloseServiceLog(); }

    // Taken - the contents of the sink-drop folder's files, sorted, which
    // are then removed.
    std::vector<std::string> Taken() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(env.program() / "SinkDrop"))
            if (!e.is_directory()) {
                out.push_back(FileBytes(e.path()));
                fs::remove(e.path());
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string Log() const { return FileBytes(env.program() / "logs" / "zqmta.csv"); }
};

size_t Lines(const std::vector<std::string> &lines, const std::string &line)
{
    return size_t(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(Pop3SizeLimitTest, MailOverTheLimitIsLeftOnTheServerAndToldOnce)
{
    std::vector<std::string> got = Scan();
    EXPECT_EQ(Taken(), Sorted({small1, small2}));
    EXPECT_EQ(Lines(got, "RETR 2"), 0u);   // its listed size was enough
    EXPECT_EQ(Lines(got, "RETR 3"), 1u);
    EXPECT_EQ(Lines(got, "DELE 1"), 1u);
    EXPECT_EQ(Lines(got, "DELE 4"), 1u);
    EXPECT_EQ(Lines(got, "DELE 2") + Lines(got, "DELE 3"), 0u);
    std::string log = Log();
    const std::string listedLine = "message 2 (id [big-listed]) of mailbox [alice] on [127.0.0.1] has " +
                                   std::to_string(listedBig.size()) +
                                   " bytes, more than the limit of 2000 bytes: it is left on the server, not "
                                   "fetched; from [Big ?Sender <big@example.com>]";
    const std::string lyingLine = "message 3 (id [big-lying]) of mailbox [alice] on [127.0.0.1] has " +
                                  std::to_string(lyingBig.size()) + " bytes, more than the limit of 2000 bytes";
    EXPECT_EQ(Count(log, listedLine), 1u) << log;
    EXPECT_EQ(Count(log, lyingLine), 1u) << log;

    // Later scans pass over both: not retrieved, not deleted, not told again.
    got = Scan();
    EXPECT_EQ(Taken(), std::vector<std::string>{});
    EXPECT_EQ(Lines(got, "RETR 2") + Lines(got, "RETR 3"), 0u);
    EXPECT_EQ(Lines(got, "DELE 2") + Lines(got, "DELE 3"), 0u);
    log = Log();
    EXPECT_EQ(Count(log, listedLine), 1u) << log;
    EXPECT_EQ(Count(log, lyingLine), 1u) << log;

    // Once the limit is raised past them, they are taken like any mail.
    Limit(100000);
    got = Scan();
    EXPECT_EQ(Taken(), Sorted({listedBig, lyingBig}));
    EXPECT_EQ(Lines(got, "DELE 2"), 1u);
    EXPECT_EQ(Lines(got, "DELE 3"), 1u);
}

// The list of messages taken keeps a refused one beside the taken ones and
// reads its own file back; a refusal mark ends when the message is taken.
TEST_F(Pop3SizeLimitTest, TheLedgerKeepsRefusedMessagesWithTheirSize)
{
    CUidlLedger ledger("host", 110, "box");
    ASSERT_TRUE(ledger.Load());
    ASSERT_TRUE(ledger.Add("a"));
    ASSERT_TRUE(ledger.AddRefused("b", 12345));
    CUidlLedger again("host", 110, "box");
    ASSERT_TRUE(again.Load());
    uint64_t size = 0;
    EXPECT_TRUE(again.Contains("a"));
    EXPECT_FALSE(again.Contains("b"));
    EXPECT_TRUE(again.RefusedAt("b", size));
    EXPECT_EQ(size, 12345u);
    EXPECT_FALSE(again.RefusedAt("a", size));
    ASSERT_TRUE(again.Add("b"));
    ASSERT_TRUE(again.KeepOnly({"b"}));
    CUidlLedger third("host", 110, "box");
    ASSERT_TRUE(third.Load());
    EXPECT_TRUE(third.Contains("b"));
    EXPECT_FALSE(third.RefusedAt("b", size));
    EXPECT_FALSE(third.Contains("a"));
    EXPECT_EQ(FileBytes(third.Path()), "b\n");
}

}  // namespace
