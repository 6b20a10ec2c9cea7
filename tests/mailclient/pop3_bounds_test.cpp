// pop3_bounds_test.cpp - what a POP3 server sends cannot grow the client's
// memory or disk without bound: an endless reply line fails, a header kept
// from TOP is cut at 64 KB, a message over the size limit leaves no file
// and the session goes on, and a message of many megabytes is streamed to
// its file in blocks (the process's peak memory does not follow its size).
#include "platform/mailclient/pop3_component.h"
#include "platform/testing/file_bytes.h"
#include "tests/mailclient/scripted_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace mailclient;
using mailtest::ScriptedServer;
using Peer = mailtest::ScriptedServer::Peer;
using velt::testing::FileBytes;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 64 * 1024;

// SendEndless - bytes without a line end until the client hangs up.
void SendEndless(Peer &p)
{
    const std::string block(kBlock, 'a');
    for (;;)
        p.Send(block);
}

// SendLarge - "+OK", `bytes` of message in lines of 1,000, the final dot;
// the server holds one block only.
void SendLarge(Peer &p, size_t bytes)
{
    std::string line(998, 'b');
    line += "\r\n";
    p.Send("+OK\r\nSubject: large\r\n\r\n");
    for (size_t sent = 0; sent < bytes; sent += line.size())
        p.Send(line);
    p.Send(".\r\n");
}

std::unique_ptr<Pop3Component> Client(int port)
{
    auto pop = std::make_unique<Pop3Component>(nullptr, nullptr);
    pop->SetText(POPS_PROP_MAIL_SERVER, "127.0.0.1");
    pop->SetNumber(POPS_PROP_MAIL_PORT, port);
    pop->SetNumber(POPS_PROP_SSL_START_MODE, TLS_NONE);
    pop->SetText(POPS_PROP_USER, "alice");
    pop->SetText(POPS_PROP_PASSWORD, "secret");
    return pop;
}

// PeakKb - the process's peak resident memory so far.
long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<std::string> Files(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            names.push_back(e.path().filename().string());
    return names;
}

// A status line that never ends fails the session as malformed, whether it
// is the greeting or a reply, instead of being read for ever.
TEST(Pop3Bounds, AnEndlessReplyLineFails)
{
    struct Case {
        const char *what;
        ScriptedServer::Script script;
    };
    const Case cases[] = {
        {"greeting", [](Peer &p) { SendEndless(p); }},
        {"reply to STAT",
         [](Peer &p) {
             p.Send("+OK ready\r\n");
             p.ExpectLine("USER");
             p.Send("+OK\r\n");
             p.ExpectLine("PASS");
             p.Send("+OK\r\n");
             p.ExpectLine("STAT");
             p.Send("+OK 1 ");
             SendEndless(p);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        auto pop = Client(server.port());
        EXPECT_EQ(pop->Connect(), MAIL_ERR_PROTOCOL) << pop->GetLastError();
        EXPECT_FALSE(pop->IsConnected());
        EXPECT_TRUE(server.WaitDone());
    }
}

// A header of TOP is kept up to 64 KB, a line without end or not; the rest
// is read and dropped and the session goes on.
TEST(Pop3Bounds, TopKeepsAtMostSixtyFourKilobytesOfHeader)
{
    const std::string longLine = "X-Long: " + std::string(1 << 20, 'h');
    ScriptedServer server([&](Peer &p) {
        ScriptedServer::Pop3Login(p, "+OK 1 2000000");
        p.ExpectLine("TOP 1 0");
        p.Send("+OK\r\nFrom: Ann <ann@example.com>\r\n" + longLine + "\r\n\r\n.\r\n");
        p.ExpectLine("LIST 1");
        p.Send("+OK 1 2000000\r\n");
    });
    auto pop = Client(server.port());
    ASSERT_EQ(pop->Connect(), MAIL_OK) << pop->GetLastError();
    ASSERT_EQ(pop->RetrieveHeaders(), MAIL_OK) << pop->GetLastError();
    std::string headers = pop->GetText(POPS_PROP_MESSAGE_HEADERS);
    EXPECT_EQ(headers.size(), 64u * 1024);
    EXPECT_EQ(headers.rfind("From: Ann <ann@example.com>\r\nX-Long: hhh", 0), 0u);
    ASSERT_EQ(pop->List(), MAIL_OK) << pop->GetLastError();
    EXPECT_EQ(pop->GetNumber(POPS_PROP_MESSAGE_SIZE), 2000000);
}

// A message over MaxMessageSize, to a file or to memory, is refused with
// its whole length (162), leaves no file, and the next message of the same
// session is retrieved whole.
TEST(Pop3Bounds, AMessageOverTheLimitIsDroppedAndTheSessionGoesOn)
{
    const std::string small = "Subject: small\r\n\r\nbody\r\n";
    const size_t largeBytes = 3 << 20;
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "to a file" : "to memory");
        velt::testing::TempEnv env;
        ScriptedServer server([&](Peer &p) {
            ScriptedServer::Pop3Login(p, "+OK 2 3000000");
            p.ExpectLine("RETR 1");
            SendLarge(p, largeBytes);
            p.ExpectLine("RETR 2");
            p.Send("+OK\r\n" + small + ".\r\n");
        });
        auto pop = Client(server.port());
        pop->SetNumber(POPS_PROP_MAX_MESSAGE_SIZE, 1 << 20);
        if (toFile)
            pop->SetText(POPS_PROP_LOCAL_FILE, (env.root() / "m.eml").string());
        ASSERT_EQ(pop->Connect(), MAIL_OK) << pop->GetLastError();
        pop->SetNumber(POPS_PROP_MESSAGE_NUMBER, 1);
        EXPECT_EQ(pop->Retrieve(), MAIL_ERR_TOO_LARGE) << pop->GetLastError();
        const int64_t length = int64_t(std::string("Subject: large\r\n\r\n").size() + (largeBytes + 999) / 1000 * 1000);
        EXPECT_EQ(pop->GetNumber(POPS_PROP_MESSAGE_SIZE), length);
        EXPECT_EQ(Files(env.root()), std::vector<std::string>{});
        EXPECT_EQ(pop->GetText(POPS_PROP_MESSAGE_TEXT), "");
        EXPECT_TRUE(pop->IsConnected());

        pop->SetNumber(POPS_PROP_MESSAGE_NUMBER, 2);
        ASSERT_EQ(pop->Retrieve(), MAIL_OK) << pop->GetLastError();
        if (toFile)
            EXPECT_EQ(FileBytes(env.root() / "m.eml"), small);
        else
            EXPECT_EQ(pop->GetText(POPS_PROP_MESSAGE_HEADERS) + pop->GetText(POPS_PROP_MESSAGE_TEXT), small);
    }
}

// A message of 64 MB goes to its file in blocks, and one of 64 MB over the
// limit is read and dropped: the peak memory of the process grows by far
// less than the message (the server here holds one line at a time).
TEST(Pop3Bounds, ALargeMessageIsStreamedInBoundedMemory)
{
    const size_t bytes = 64 << 20;
    for (uint64_t limit : {uint64_t(0), uint64_t(1 << 20)}) {
        SCOPED_TRACE(limit ? "over the limit" : "no limit");
        velt::testing::TempEnv env;
        ScriptedServer server([&](Peer &p) {
            ScriptedServer::Pop3Login(p, "+OK 1 67108864");
            p.ExpectLine("RETR 1");
            SendLarge(p, bytes);
        });
        auto pop = Client(server.port());
        pop->SetNumber(POPS_PROP_MAX_MESSAGE_SIZE, int64_t(limit));
        pop->SetText(POPS_PROP_LOCAL_FILE, (env.root() / "m.eml").string());
        ASSERT_EQ(pop->Connect(), MAIL_OK) << pop->GetLastError();
        const long before = PeakKb();
        EXPECT_EQ(pop->Retrieve(), limit ? MAIL_ERR_TOO_LARGE : MAIL_OK) << pop->GetLastError();
        const long grown = PeakKb() - before;
        std::printf("peak memory grew by %ld KB for a message of %zu KB\n", grown, bytes / 1024);
        EXPECT_LT(grown, 8 * 1024);
        if (limit)
            EXPECT_EQ(Files(env.root()), std::vector<std::string>{});
        else
            EXPECT_GT(fs::file_size(env.root() / "m.eml"), bytes);
    }
}

}  // namespace
