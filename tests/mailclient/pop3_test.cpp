// pop3_test.cpp - the POP3 component against a private dovecot instance:
// plain, STLS and implicit TLS, byte-exact retrieval, deletion at QUIT,
// refused logins, and a connection cut in the middle of RETR.
#include "platform/mailclient/pop3_component.h"
#include "platform/testing/io_faults.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/mailclient/trail.h"

#include <gtest/gtest.h>

using namespace mailclient;
using mailtest::CutProxy;
using mailtest::Dovecot;
using mailtest::ReadFile;
using mailtest::Trail;
namespace fs = std::filesystem;

namespace {

// Lines that POP3 must stuff and un-stuff, 8-bit bytes, a long line.
const std::string kDotted = "Subject: dots\r\nFrom: a@example.org\r\n\r\n.\r\n..\r\n.leading\r\n"
                            "caf\xC3\xA9 \xFF\xFE\r\n" +
                            std::string(70000, 'L') + "\r\nend\r\n";
const std::string kSecond = "Subject: second\r\n\r\nsecond body\r\n";

// Each test gets its own temporary root, a dovecot holding two delivered messages, and a trail of
// events. The tests rely on message 1 being kDotted and message 2 being kSecond.
class Pop3Test : public ::testing::Test {
protected:
    Pop3Test() : trail(POPS_EVENT_PITRAIL, POPS_EVENT_SSL_SERVER_AUTHENTICATION)
    {
        dovecot.Deliver("1000.m1", kDotted);
        dovecot.Deliver("1001.m2", kSecond);
        // RetrieveTo writes into this folder, and DropFiles lists it, so it must exist before any
        // test runs.
        fs::create_directories(drop());
    }
    fs::path drop() const { return env.root() / "SinkDrop"; }

    // Open - a connected component (port, TLS mode, password).
    std::unique_ptr<Pop3Component> Open(int port, int mode, const std::string &password = Dovecot::kPassword)
    {
        // Events go to Trail::Dispatch with &trail as its context, so trail must outlive the
        // component. Components are locals of the test body and are destroyed before the fixture's
        // members.
        auto pop = std::make_unique<Pop3Component>(&Trail::Dispatch, &trail);
        pop->SetText(POPS_PROP_MAIL_SERVER, "127.0.0.1");
        pop->SetNumber(POPS_PROP_MAIL_PORT, port);
        pop->SetNumber(POPS_PROP_SSL_START_MODE, mode);
        pop->SetText(POPS_PROP_USER, Dovecot::kUser);
        pop->SetText(POPS_PROP_PASSWORD, password);
        // The result of Connect is not checked here. Callers read GetLastErrorCode instead, which
        // is how refused logins and a down server are tested.
        pop->Do(POPS_METHOD_CONNECT);
        return pop;
    }
    int RetrieveTo(Pop3Component &pop, int number, const fs::path &file)
    {
        pop.SetText(POPS_PROP_LOCAL_FILE, file.string());
        pop.SetNumber(POPS_PROP_MESSAGE_NUMBER, number);
        return pop.Do(POPS_METHOD_RETRIEVE);
    }
    std::vector<std::string> DropFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(drop()))
            names.push_back(e.path().filename().string());
        // Sorting makes the comparison independent of the order in which directory_iterator lists
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Members are constructed in declaration order (env, dovecot, trail) and destroyed in reverse
    // order.
    velt::testing::TempEnv env;
    Dovecot dovecot;
    Trail trail;
};

TEST_F(Pop3Test, RetrievesByteForByteInEveryTlsMode)
{
    struct Case {
        const char *name;
        bool implicitPort;
        int mode;
        bool tls;
    } cases[] = {
        {"plain", false, TLS_NONE, false},
        {"STLS when offered", false, TLS_AUTOMATIC, true},
        {"STLS required", false, TLS_EXPLICIT, true},
        {"implicit", true, TLS_IMPLICIT, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The trail is shared by every case of the loop, so its count must be reset for this case
        // to be judged alone.
        trail.certificates = 0;
        auto pop = Open(c.implicitPort ? dovecot.pop3sPort() : dovecot.pop3Port(), c.mode);
        ASSERT_EQ(0, pop->GetLastErrorCode()) << pop->GetLastError();
        EXPECT_EQ(2, pop->GetNumber(POPS_PROP_MESSAGE_COUNT));
        // A TLS session reports exactly one server certificate, and a plain session reports none.
        EXPECT_EQ(c.tls ? 1 : 0, trail.certificates);

        EXPECT_EQ(0, RetrieveTo(*pop, 1, drop() / "one.eml")) << pop->GetLastError();
        EXPECT_EQ(kDotted, ReadFile(drop() / "one.eml"));
        EXPECT_EQ(0, RetrieveTo(*pop, 2, drop() / "two.eml"));
        EXPECT_EQ(kSecond, ReadFile(drop() / "two.eml"));
        EXPECT_EQ((std::vector<std::string>{"one.eml", "two.eml"}), DropFiles());  // no temporary left
        EXPECT_EQ(0, pop->Do(POPS_METHOD_DISCONNECT));
        // Removing the files lets the next case's exact DropFiles comparison start from an empty
        // folder.
        fs::remove(drop() / "one.eml");
        fs::remove(drop() / "two.eml");
    }
}

TEST_F(Pop3Test, RetrieveIntoHeaderAndTextProperties)
{
    auto pop = Open(dovecot.pop3Port(), TLS_NONE);
    pop->SetNumber(POPS_PROP_MESSAGE_NUMBER, 1);
    ASSERT_EQ(0, pop->Do(POPS_METHOD_RETRIEVE)) << pop->GetLastError();
    // The header property ends with the blank line, and the text property holds everything after
    // it.
    EXPECT_EQ("Subject: dots\r\nFrom: a@example.org\r\n\r\n", pop->GetText(POPS_PROP_MESSAGE_HEADERS));
    EXPECT_EQ(kDotted, pop->GetText(POPS_PROP_MESSAGE_HEADERS) + pop->GetText(POPS_PROP_MESSAGE_TEXT));
}

TEST_F(Pop3Test, DeletionIsSeenByAnotherSessionOnlyAfterQuit)
{
    auto first = Open(dovecot.pop3Port(), TLS_NONE);
    first->SetNumber(POPS_PROP_MESSAGE_NUMBER, 1);
    ASSERT_EQ(0, first->Do(POPS_METHOD_DELETE)) << first->GetLastError();

    // A session opened meanwhile still counts both messages.
    auto second = Open(dovecot.pop3Port(), TLS_NONE);
    // The DELE of the first session is only pending until its QUIT, so this session still counts
    // two messages.
    EXPECT_EQ(2, second->GetNumber(POPS_PROP_MESSAGE_COUNT));
    EXPECT_EQ(0, second->Do(POPS_METHOD_DISCONNECT));
    EXPECT_EQ(2u, dovecot.StoredCount());

    EXPECT_EQ(0, first->Do(POPS_METHOD_DISCONNECT));
    auto third = Open(dovecot.pop3Port(), TLS_NONE);
    // After the first session's QUIT only kSecond remains, and the numbering starts again, so it
    // is now message 1.
    EXPECT_EQ(1, third->GetNumber(POPS_PROP_MESSAGE_COUNT));
    EXPECT_EQ(0, RetrieveTo(*third, 1, drop() / "left.eml"));
    EXPECT_EQ(kSecond, ReadFile(drop() / "left.eml"));
}

TEST_F(Pop3Test, DeletionWithoutQuitIsVoid)
{
    {
        auto pop = Open(dovecot.pop3Port(), TLS_NONE);
        pop->SetNumber(POPS_PROP_MESSAGE_NUMBER, 2);
        ASSERT_EQ(0, pop->Do(POPS_METHOD_DELETE));
    }  // destroyed without Disconnect
    auto again = Open(dovecot.pop3Port(), TLS_NONE);
    EXPECT_EQ(2, again->GetNumber(POPS_PROP_MESSAGE_COUNT));
}

TEST_F(Pop3Test, WrongPasswordGivesTheServersText)
{
    auto pop = Open(dovecot.pop3Port(), TLS_NONE, "wrong");
    EXPECT_GE(pop->GetLastErrorCode(), 100);
    EXPECT_EQ(MAIL_ERR_POP3_SERVER, pop->GetLastErrorCode());
    // On a refused login, the error text is the server's own reply, beginning "-ERR ".
    EXPECT_EQ(0u, pop->GetLastError().rfind("-ERR ", 0)) << pop->GetLastError();
    EXPECT_FALSE(pop->IsConnected());
    EXPECT_EQ(MAIL_ERR_NOT_CONNECTED, pop->Do(POPS_METHOD_RETRIEVE));
    // No line the client sent may show the password it used.
    for (const auto &l : trail.Lines(PITRAIL_CLIENT))
        EXPECT_EQ(std::string::npos, l.find("wrong")) << l;
}

TEST_F(Pop3Test, CutDuringRetrieveLeavesNoFileAndDeletesNothing)
{
    CutProxy proxy(dovecot.pop3Port(), "RETR 1", 20000);
    auto pop = Open(proxy.port(), TLS_NONE);
    ASSERT_EQ(0, pop->GetLastErrorCode()) << pop->GetLastError();
    pop->SetNumber(POPS_PROP_MESSAGE_NUMBER, 2);
    // Message 2 is deleted before the cut so that the final count can show the deletion was voided
    // without a QUIT.
    ASSERT_EQ(0, pop->Do(POPS_METHOD_DELETE));

    EXPECT_EQ(MAIL_ERR_CONNECTION_LOST, RetrieveTo(*pop, 1, drop() / "cut.eml"));
    EXPECT_TRUE(proxy.cut());
    EXPECT_TRUE(DropFiles().empty());
    EXPECT_FALSE(pop->IsConnected());
    // Disconnect after a lost connection still returns 0.
    EXPECT_EQ(0, pop->Do(POPS_METHOD_DISCONNECT));
    auto again = Open(dovecot.pop3Port(), TLS_NONE);
    EXPECT_EQ(2, again->GetNumber(POPS_PROP_MESSAGE_COUNT));
}

TEST_F(Pop3Test, UnwritableFileKeepsTheSession)
{
    auto pop = Open(dovecot.pop3Port(), TLS_NONE);
    // The folder does not exist, so the file cannot be opened; this fails only this retrieve and
    // leaves the session open.
    EXPECT_EQ(MAIL_ERR_FILE, RetrieveTo(*pop, 1, drop() / "missing-folder" / "x.eml"));
    EXPECT_TRUE(pop->IsConnected());
    EXPECT_EQ(0, RetrieveTo(*pop, 2, drop() / "two.eml"));
    EXPECT_EQ(kSecond, ReadFile(drop() / "two.eml"));
}

TEST_F(Pop3Test, AFolderThatCannotBeFlushedFailsTheRetrieveAndLeavesNoFile)
{
    // The message must not count as fetched (its deletion would follow)
    // while its name in the drop folder may still be lost.
    auto pop = Open(dovecot.pop3Port(), TLS_NONE);
    {
        // While fault is in scope, fsync on the drop folder fails; the block ends the fault before
        // the retry.
        velt::testing::FailIo fault(velt::testing::io_faults::Call::Fsync, drop());
        EXPECT_EQ(MAIL_ERR_FILE, RetrieveTo(*pop, 2, drop() / "two.eml"));
    }
    // The failed flush must leave no file behind, so that nothing counts the message as fetched.
    EXPECT_TRUE(DropFiles().empty());
    EXPECT_TRUE(pop->IsConnected());
    EXPECT_EQ(0, RetrieveTo(*pop, 2, drop() / "two.eml"));
    EXPECT_EQ(kSecond, ReadFile(drop() / "two.eml"));
}

TEST_F(Pop3Test, ConnectTwiceAndServerDown)
{
    auto pop = Open(dovecot.pop3Port(), TLS_NONE);
    // A second Connect on a connected component is refused as busy.
    EXPECT_EQ(MAIL_ERR_BUSY, pop->Do(POPS_METHOD_CONNECT));
    EXPECT_EQ(0, pop->Do(POPS_METHOD_DISCONNECT));
    // Disconnecting twice is allowed and returns 0 again.
    EXPECT_EQ(0, pop->Do(POPS_METHOD_DISCONNECT));

    mailtest::ClosedPort closed;
    auto down = Open(closed.port(), TLS_NONE);
    // Nothing listens on this port, so Connect fails with MAIL_ERR_CONNECT and the component stays
    // unconnected.
    EXPECT_EQ(MAIL_ERR_CONNECT, down->GetLastErrorCode());
    EXPECT_FALSE(down->IsConnected());
}

}  // namespace
