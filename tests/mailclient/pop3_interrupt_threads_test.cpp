// pop3_interrupt_threads_test.cpp - a stop from another thread ends a POP3
// session at once, wherever it waits, without QUIT and without a file.
#include "platform/mailclient/pop3_component.h"
#include "tests/mailclient/scripted_server.h"

#include <future>
#include <gtest/gtest.h>

using namespace mailclient;
using mailtest::ScriptedServer;
using Peer = mailtest::ScriptedServer::Peer;
namespace fs = std::filesystem;

TEST(Pop3Interrupt, FromAnotherThreadEndsTheSessionWhereverItWaits)
{
    struct Case {
        const char *name;
        bool connectFirst;  // the stop comes during Retrieve, else during Connect
        ScriptedServer::Script script;
    };
    const Case cases[] = {
        {"waiting for the greeting", false, [](Peer &p) { p.Mark("waiting"); }},
        {"in the middle of a message", true,
         [](Peer &p) {
             ScriptedServer::Pop3Login(p, "+OK 1 100");
             p.ExpectLine("RETR 1");
             p.Send("+OK\r\nSubject: stalled\r\n\r\nthe first half");
             // Mark lets the test wait until the server has sent half a message without its final
             // dot, so the client is left waiting for more bytes.
             p.Mark("waiting");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        velt::testing::TempEnv env;
        ScriptedServer server(c.script);
        Pop3Component pop(nullptr, nullptr);
        pop.SetText(POPS_PROP_MAIL_SERVER, "127.0.0.1");
        pop.SetNumber(POPS_PROP_MAIL_PORT, server.port());
        pop.SetNumber(POPS_PROP_SSL_START_MODE, TLS_NONE);
        pop.SetText(POPS_PROP_USER, "alice");
        pop.SetText(POPS_PROP_PASSWORD, "secret");
        pop.SetText(POPS_PROP_LOCAL_FILE, (env.root() / "m.eml").string());
        // Connecting here, on the test thread, means the call started below is Retrieve, so the
        // stop lands in the middle of RETR and not in the login.
        if (c.connectFirst) {
            ASSERT_EQ(MAIL_OK, pop.Connect()) << pop.GetLastError();
        }

        // The call runs on a second thread while this thread sends the stop. The lambda holds pop
        // and c by reference, which is safe because call.get() returns before either leaves scope.
        auto call = std::async(std::launch::async, [&] { return c.connectFirst ? pop.Retrieve() : pop.Connect(); });
        // Waiting for the mark before Interrupt ensures the stop arrives while the client is
        // blocked, not before its call has started.
        ASSERT_TRUE(server.WaitMark("waiting"));
        pop.Interrupt();
        EXPECT_EQ(MAIL_ERR_INTERRUPTED, call.get()) << pop.GetLastError();

        EXPECT_FALSE(pop.IsConnected());
        EXPECT_TRUE(server.WaitDone());  // the connection was closed
        // POP3 applies deletions only at QUIT, so a session ended without QUIT commits nothing on
        // the server.
        EXPECT_EQ(0u, server.Count("QUIT"));
        // An empty list means the half-received message left no file in the temporary root, not
        // even a temporary one.
        EXPECT_EQ(std::vector<fs::path>{}, [&] {
            std::vector<fs::path> files;
            for (const auto &e : fs::directory_iterator(env.root()))
                if (e.is_regular_file())
                    files.push_back(e.path());
            return files;
        }());
        // The stop holds: the component does not start again.
        EXPECT_EQ(MAIL_ERR_INTERRUPTED, pop.Connect());
        // Disconnect still returns MAIL_OK on an interrupted component that is no longer
        // connected.
        EXPECT_EQ(MAIL_OK, pop.Disconnect());
    }
}
