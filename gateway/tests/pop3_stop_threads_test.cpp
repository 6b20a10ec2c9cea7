// A stop of the running download thread during its POP3 pass ends within
// 5 s wherever the server holds it: stalled after its greeting, stalled in
// the middle of a message, or trickling a message a byte at a time. The
// mailbox is untouched (no DELE, no QUIT), no file of the message is left
// in the sink-drop folder, and the next run takes the message once.
#include "gateway/download_thread.h"

#include "gateway/tests/download_rig.h"
#include "platform/testing/file_bytes.h"
#include "tests/mailclient/scripted_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;
using mailtest::ScriptedServer;
using Message = mailtest::ScriptedServer::MailboxMessage;
using velt::testing::FileBytes;

namespace {

const std::string kMail = "From: Ann <ann@example.com>\r\nTo: <Bob.5551234@fax.quorvel>\r\nSubject: one\r\n\r\n"
                          "first body\r\n";

// OnceStartedThread - the rig has run StartWork already; the thread's own
// start does not run it again.
class OnceStartedThread : public CDownloadThread {
public:
    using CDownloadThread::CDownloadThread;
    ~OnceStartedThread() override { Close(); }
    BOOL StartWork() override { return started_.exchange(true) ? TRUE : CDownloadThread::StartWork(); }

private:
    std::atomic<bool> started_{false};
};

// StopRig - a program folder and a download thread whose first pass runs
// the POP3 pass against the given port.
struct StopRig {
    velt::testing::TempEnv env;
    DownloadRig<OnceStartedThread> rig;

    explicit StopRig(int port)
    {
        rig.Start();
        rig.config.SetPop3Server("127.0.0.1");
        rig.config.SetPop3Mailbox("alice");
        rig.config.SetPop3Password("secret");
        rig.config.m_pop3Port = port;
        rig.config.m_pop3Secure = 0;
        rig.config.m_deleteFromServer = 1;
        rig.config.m_pop3Enable = 1;
    }

    // Logs - the logs of the run, for a failure's message.
    std::string Logs() const
    {
        std::string out;
        for (const auto &e : fs::directory_iterator(env.program() / "logs"))
            out += e.path().filename().string() + ":\n" + FileBytes(e.path());
        return out;
    }

    // Files - every file of the sink-drop folder (a partial fetch included).
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(env.program() / "SinkDrop"))
            if (!e.is_directory())
                out.push_back(e.path().filename().string());
        return out;
    }
};

TEST(Pop3Stop, AStopEndsEveryWaitOnTheServerWithinFiveSeconds)
{
    struct Case {
        const char *what;
        Message::Send send;
        bool greetingOnly;   // the server greets and then says nothing
    };
    const Case cases[] = {
        {"stalled after its greeting", Message::Send::Whole, true},
        {"stalled in the middle of a message", Message::Send::StallMidway, false},
        {"trickling a message", Message::Send::Trickle, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uid = "uid-1";
        ScriptedServer held([&](ScriptedServer::Peer &p) {
            if (c.greetingOnly) {
                p.Send("+OK ready\r\n");
                p.Mark("waiting");
                return;
            }
            ScriptedServer::Pop3Mailbox(p, {{uid, kMail, -1, c.send}});
        });
        StopRig run(held.port());
        auto &thread = run.rig.thread;
        ASSERT_TRUE(thread->Create(0, nullptr, 5000));
        thread->Resume();
        ASSERT_TRUE(held.WaitMark("waiting"));

        const auto asked = std::chrono::steady_clock::now();
        thread->Stop(TRUE);
        const auto took = std::chrono::steady_clock::now() - asked;
        std::printf("stop while %s: %lld ms\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(took, std::chrono::seconds(5));
        thread->Close();
        EXPECT_TRUE(held.WaitDone());   // the connection is closed
        EXPECT_EQ(held.Count("DELE"), 0u);
        EXPECT_EQ(held.Count("QUIT"), 0u);
        EXPECT_EQ(run.Files(), std::vector<std::string>{});

        // The next run, against a server that behaves, takes it once.
        ScriptedServer sound([&](ScriptedServer::Peer &p) { ScriptedServer::Pop3Mailbox(p, {{uid, kMail}}); });
        run.rig.config.m_pop3Port = sound.port();
        thread->PollPop3Connector();
        std::vector<std::string> files = run.Files();
        ASSERT_EQ(files.size(), 1u) << run.Logs();
        EXPECT_EQ(FileBytes(run.env.program() / "SinkDrop" / files[0]), kMail);
        EXPECT_EQ(sound.Count("RETR"), 1u);
        EXPECT_EQ(sound.Count("DELE 1"), 1u);
        EXPECT_EQ(sound.Count("QUIT"), 1u);
    }
}

}  // namespace
