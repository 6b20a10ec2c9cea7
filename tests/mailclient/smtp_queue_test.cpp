// smtp_queue_test.cpp - the SMTP component against the aiosmtpd test server:
// queue runs, refusals, cuts, TLS and authentication, and the single send.
#include "platform/mailclient/smtp_component.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/mailclient/trail.h"

#include <gtest/gtest.h>

using namespace mailclient;
using mailtest::ReadFile;
using mailtest::SmtpServer;
using mailtest::Trail;
using mailtest::WriteFile;
namespace fs = std::filesystem;

namespace {

// A message as the MIME writer stores it (dot-stuffed once) and as the
// server must receive it (un-stuffed once, ending with the CR LF before the
// final dot).
const std::string kStored =
    "From: a@example.org\r\nSubject: =?utf-8?q?caf=C3=A9?=\r\n\r\n"
    "..leading dot\r\n...two dots\r\n8-bit: caf\xC3\xA9 \xFF\r\n..\r\nlast line";
// Each line that begins with a dot loses exactly one of its dots: "..leading dot" becomes
// ".leading dot", "...two dots" becomes "..two dots" and the line ".." becomes ".". The 8-bit
// bytes must arrive unchanged. The unterminated "last line" gains the CR LF that Queued adds
// before the final dot.
const std::string kReceived =
    "From: a@example.org\r\nSubject: =?utf-8?q?caf=C3=A9?=\r\n\r\n"
    ".leading dot\r\n..two dots\r\n8-bit: caf\xC3\xA9 \xFF\r\n.\r\nlast line\r\n";

// For Queued("a@x", {"b@y", "c@y"}, "m") the result is "MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nRCPT
// TO:<c@y>\r\nDATA\r\nm\r\n.\r\n". An empty from gives "MAIL FROM:<>".
std::string Queued(const std::string &from, const std::vector<std::string> &to, const std::string &message)
{
    std::string s = "MAIL FROM:<" + from + ">\r\n";
    for (const auto &t : to)
        s += "RCPT TO:<" + t + ">\r\n";
    // The terminator starts with its own CR LF, so a message without a trailing line end gets one
    // here. That is why every expected data string ends in "\r\n".
    return s + "DATA\r\n" + message + "\r\n.\r\n";
}

// The marker sits in the subject, so server options such as --reject-data or --cut-data can single
// out one message by it. There is no trailing CR LF, so the server's copy is Body(marker) +
// "\r\n".
std::string Body(const std::string &marker) { return "Subject: " + marker + "\r\n\r\nbody of " + marker; }

class SmtpQueueTest : public ::testing::Test {
protected:
    // Members are built in declaration order (env, trail, smtp), so env already has its root when
    // the constructor body calls queue(). The component reports its events through Trail::Dispatch
    // with the trail as the object.
    SmtpQueueTest() : trail(SMTPS_EVENT_PITRAIL, SMTPS_EVENT_SSL_SERVER_AUTHENTICATION), smtp(&Trail::Dispatch, &trail)
    {
        fs::create_directories(queue());
    }
    fs::path queue() const { return env.root() / "emailqueue"; }
    // A failed ASSERT here returns only from Target, not from the test. The test goes on and shows
    // later failures too.
    void Target(const SmtpServer &server, int mode = TLS_NONE)
    {
        ASSERT_EQ(0, smtp.SetText(SMTPS_PROP_MAIL_SERVER, "127.0.0.1"));
        ASSERT_EQ(0, smtp.SetNumber(SMTPS_PROP_MAIL_PORT, server.port()));
        ASSERT_EQ(0, smtp.SetNumber(SMTPS_PROP_SSL_START_MODE, mode));
    }
    // The queue folder is the only argument. The result is the component's code: 0 for a clean
    // run, otherwise the MAIL_ERR_ value the tests expect.
    int Run() { return smtp.Do(SMTPS_METHOD_PROCESS_QUEUE, {queue().string()}); }
    // The names are sorted so that comparisons do not depend on the directory's iteration order.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(queue()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    velt::testing::TempEnv env;
    Trail trail;
    SmtpComponent smtp;
};

// Files are written out of order to show the run sorts them by name. Byte order puts the
// upper-case "MTA00000003.QUEUED" first, and its .QUEUED suffix is still taken. other.txt lacks
// the suffix, so it is neither sent nor removed.
TEST_F(SmtpQueueTest, SendsSeveralFilesOnOneConnectionByteForByte)
{
    SmtpServer server;
    Target(server);
    WriteFile(queue() / "mta00000002.queued", Queued("b@example.org", {"fax@fax.local"}, Body("second")));
    WriteFile(queue() / "mta00000001.queued", Queued("a@example.org", {"x@fax.local", "y@fax.local"}, kStored));
    WriteFile(queue() / "MTA00000003.QUEUED", Queued("", {"z@fax.local"}, Body("third")));
    WriteFile(queue() / "other.txt", "not queued");

    EXPECT_EQ(0, Run()) << smtp.GetLastError();

    auto messages = server.Messages();
    ASSERT_EQ(3u, messages.size());
    // The server's envelope record joins the commands with bare LF. The empty sender shows up as
    // "MAIL FROM:<>".
    EXPECT_EQ("MAIL FROM:<>\nRCPT TO:<z@fax.local>\n", messages[0].envelope);  // name order: upper case first
    EXPECT_EQ(Body("third") + "\r\n", messages[0].data);
    EXPECT_EQ("MAIL FROM:<a@example.org>\nRCPT TO:<x@fax.local>\nRCPT TO:<y@fax.local>\n", messages[1].envelope);
    EXPECT_EQ(kReceived, messages[1].data);
    EXPECT_EQ(Body("second") + "\r\n", messages[2].data);
    EXPECT_EQ(std::vector<std::string>{"other.txt"}, Files());

    // Only the connecting, per-file and sent/failed info lines are kept. Other info lines may come
    // and go without breaking the check.
    EXPECT_EQ((std::vector<std::string>{kSmtpConnecting, "Processing queued message file: MTA00000003.QUEUED",
                                        kSmtpFileSent, "Processing queued message file: mta00000001.queued",
                                        kSmtpFileSent, "Processing queued message file: mta00000002.queued",
                                        kSmtpFileSent}),
              [&] {
                  std::vector<std::string> info;
                  for (const auto &l : trail.Lines(PITRAIL_INFO))
                      if (l == kSmtpConnecting || l == kSmtpFileSent || l == kSmtpFileFailed ||
                          l.rfind(kSmtpProcessingFile, 0) == 0)
                          info.push_back(l);
                  return info;
              }());
    // Each connection produces one 220 greeting in the server part of the trail. A count of 1
    // proves all three files shared one connection.
    EXPECT_EQ(1u, trail.Count(PITRAIL_SERVER, "220 "));  // one greeting: one connection
}

// The server answers 550 to the data of the message marked REJECTME. Run still reports the server
// error after b is sent. The failed file keeps its exact bytes under the .failed name, and one
// RSET clears the refused transaction before b.
TEST_F(SmtpQueueTest, RejectedFileIsRenamedFailedAndTheNextIsStillSent)
{
    SmtpServer server({"--reject-data", "REJECTME=550"});
    Target(server);
    WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, Body("REJECTME")));
    WriteFile(queue() / "b.queued", Queued("s@example.org", {"r@fax.local"}, Body("fine")));

    EXPECT_EQ(MAIL_ERR_SMTP_SERVER, Run());
    EXPECT_EQ(0u, smtp.GetLastError().rfind("550 ", 0)) << smtp.GetLastError();
    EXPECT_EQ(std::vector<std::string>{"a.failed"}, Files());
    EXPECT_EQ(Queued("s@example.org", {"r@fax.local"}, Body("REJECTME")), ReadFile(queue() / "a.failed"));
    ASSERT_EQ(1u, server.Messages().size());
    EXPECT_EQ(Body("fine") + "\r\n", server.Messages()[0].data);
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, kSmtpFileFailed));
    EXPECT_EQ(1u, trail.Count(PITRAIL_CLIENT, "RSET"));
}

// Both a temporary (451) and a permanent (550) refusal are checked. The trail is not cleared
// between cases, but each case counts lines that carry its own code. Each file produces one
// refusal line, hence 2.
TEST_F(SmtpQueueTest, RefusedRecipientsDoNotStopTheOthers)
{
    struct Case {
        const char *code;
    } cases[] = {{"451"}, {"550"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        SmtpServer server({"--refuse", std::string("bad@fax.local=") + c.code});
        Target(server);
        WriteFile(queue() / "one.queued", Queued("s@example.org", {"bad@fax.local", "good@fax.local"}, Body("m")));
        WriteFile(queue() / "two.queued", Queued("s@example.org", {"bad@fax.local"}, Body("nobody")));

        EXPECT_EQ(MAIL_ERR_SMTP_SERVER, Run());
        auto messages = server.Messages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ("MAIL FROM:<s@example.org>\nRCPT TO:<good@fax.local>\n", messages[0].envelope);
        EXPECT_EQ(std::vector<std::string>{"two.failed"}, Files());  // only the file nobody took
        EXPECT_EQ(2u, trail.Count(PITRAIL_INFO, "Recipient refused: <bad@fax.local>: " + std::string(c.code)));
        // This clears the folder so the next case starts with no leftover file.
        fs::remove(queue() / "two.failed");
    }
}

// Nothing listens on the ClosedPort port. The run fails at connect before any file is announced,
// so no file is renamed.
TEST_F(SmtpQueueTest, ServerDownTouchesNoFile)
{
    mailtest::ClosedPort closed;
    int port = closed.port();
    ASSERT_EQ(0, smtp.SetText(SMTPS_PROP_MAIL_SERVER, "127.0.0.1"));
    ASSERT_EQ(0, smtp.SetNumber(SMTPS_PROP_MAIL_PORT, port));
    WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, Body("a")));

    EXPECT_EQ(MAIL_ERR_CONNECT, Run());
    EXPECT_EQ(std::vector<std::string>{"a.queued"}, Files());
    EXPECT_EQ(0u, trail.Count(PITRAIL_INFO, kSmtpProcessingFile));
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, kSmtpConnecting));
}

// The 100000 bytes of padding keep the client writing when the server cuts the connection at
// CUTHERE. The interrupted file becomes .failed with its content intact. The lost connection ends
// the run, so b.queued waits for a later run.
TEST_F(SmtpQueueTest, CutDuringDataKeepsTheFileAndEndsTheRun)
{
    SmtpServer server({"--cut-data", "CUTHERE"});
    Target(server);
    std::string cut = Queued("s@example.org", {"r@fax.local"}, Body("CUTHERE") + "\r\n" + std::string(100000, 'x'));
    WriteFile(queue() / "a.queued", cut);
    WriteFile(queue() / "b.queued", Queued("s@example.org", {"r@fax.local"}, Body("b")));

    EXPECT_EQ(MAIL_ERR_CONNECTION_LOST, Run());
    EXPECT_EQ((std::vector<std::string>{"a.failed", "b.queued"}), Files());
    EXPECT_EQ(cut, ReadFile(queue() / "a.failed"));
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, kSmtpFileFailed));
}

// The lone dot would end DATA early, and the following line would be sent as a command. The
// component must refuse the file unsent. Only b's MAIL FROM appears in the client trail.
TEST_F(SmtpQueueTest, MalformedFileFailsWithoutSending)
{
    SmtpServer server;
    Target(server);
    // A lone dot inside the message would end the data early.
    WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, "Subject: x\r\n\r\n.\r\nRCPT TO:<evil@x>"));
    WriteFile(queue() / "b.queued", Queued("s@example.org", {"r@fax.local"}, Body("b")));

    EXPECT_EQ(MAIL_ERR_FILE, Run());
    EXPECT_EQ(std::vector<std::string>{"a.failed"}, Files());
    ASSERT_EQ(1u, server.Messages().size());
    EXPECT_EQ(1u, trail.Count(PITRAIL_CLIENT, "MAIL FROM:"));
}

// "none" with TLS_EXPLICIT must fail before any file is touched, while TLS_AUTOMATIC falls back to
// plain text. The trail's lines and certificate count are reset each case, because the certificate
// event and the fingerprint line must appear exactly once per TLS connection.
TEST_F(SmtpQueueTest, TlsModes)
{
    struct Case {
        const char *server;
        int mode;
        int result;
    } cases[] = {
        {"starttls", TLS_AUTOMATIC, 0},
        {"starttls", TLS_EXPLICIT, 0},
        {"implicit", TLS_IMPLICIT, 0},
        {"none", TLS_EXPLICIT, MAIL_ERR_TLS_NOT_OFFERED},
        {"none", TLS_AUTOMATIC, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.server) + " mode " + std::to_string(c.mode));
        SmtpServer server({}, c.server);
        Target(server, c.mode);
        trail.lines.clear();
        trail.certificates = 0;
        WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, kStored));

        EXPECT_EQ(c.result, Run()) << smtp.GetLastError();
        bool tls = std::string(c.server) != "none";
        EXPECT_EQ(tls ? 1 : 0, trail.certificates);
        EXPECT_EQ(tls ? 1u : 0u, trail.Count(PITRAIL_INFO, "Server certificate SHA-256 fingerprint: "));
        if (c.result == 0) {
            ASSERT_EQ(1u, server.Messages().size());
            EXPECT_EQ(kReceived, server.Messages()[0].data);
        } else {
            EXPECT_EQ(std::vector<std::string>{"a.queued"}, Files());
            // This removes the file left by the failed case so the next case sees only its own.
            fs::remove(queue() / "a.queued");
        }
    }
}

// With accept false, the trail refuses the certificate event. The run stops with MAIL_ERR_TLS
// before announcing any file, and a.queued stays.
TEST_F(SmtpQueueTest, RefusedCertificateStopsBeforeAnyFile)
{
    SmtpServer server({}, "implicit");
    Target(server, TLS_IMPLICIT);
    trail.accept = false;
    WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, Body("a")));
    EXPECT_EQ(MAIL_ERR_TLS, Run());
    EXPECT_EQ(std::vector<std::string>{"a.queued"}, Files());
}

// The server accepts user:pw, and each --auth-exclude hides one mechanism. auth.log names the
// mechanism and user of a successful login and is empty when none succeeds.
// SMTPS_AUTH_USER_PASSWORD picks PLAIN, or LOGIN when PLAIN is hidden.
TEST_F(SmtpQueueTest, Authentication)
{
    struct Case {
        int mechanism;
        std::vector<std::string> exclude;
        const char *password;
        int result;
        const char *logged;
    } cases[] = {
        {SMTPS_AUTH_USER_PASSWORD, {}, "pw", 0, "PLAIN user\n"},
        {SMTPS_AUTH_USER_PASSWORD, {"PLAIN"}, "pw", 0, "LOGIN user\n"},
        {SMTPS_AUTH_CRAM_MD5, {}, "pw", 0, "CRAM-MD5 user\n"},
        {SMTPS_AUTH_USER_PASSWORD, {}, "wrong", MAIL_ERR_SMTP_SERVER, ""},
        {SMTPS_AUTH_CRAM_MD5, {}, "wrong", MAIL_ERR_SMTP_SERVER, ""},
        {SMTPS_AUTH_CRAM_MD5, {"CRAM-MD5"}, "pw", MAIL_ERR_AUTH_NOT_OFFERED, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.mechanism) + " " + c.password);
        std::vector<std::string> options = {"--auth", "user:pw"};
        for (const auto &e : c.exclude)
            options.insert(options.end(), {"--auth-exclude", e});
        SmtpServer server(options, "starttls");
        Target(server, TLS_EXPLICIT);
        smtp.SetNumber(SMTPS_PROP_AUTH_MECHANISM, c.mechanism);
        smtp.SetText(SMTPS_PROP_USER, "user");
        smtp.SetText(SMTPS_PROP_PASSWORD, c.password);
        WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, Body("a")));

        EXPECT_EQ(c.result, Run()) << smtp.GetLastError();
        EXPECT_EQ(c.logged, ReadFile(server.out() / "auth.log"));
        if (c.result == 0) {
            EXPECT_TRUE(Files().empty());
        } else {
            EXPECT_EQ(std::vector<std::string>{"a.queued"}, Files());  // a failed login touches no file
            if (c.result == MAIL_ERR_SMTP_SERVER) {
                // A rejected login reports the server's 535 reply as the last error.
                EXPECT_EQ(0u, smtp.GetLastError().rfind("535", 0)) << smtp.GetLastError();
            }
            fs::remove(queue() / "a.queued");
        }
        // No client line in the trail may contain the given fragment of the encoded credentials,
        // whatever the outcome.
        for (const auto &l : trail.Lines(PITRAIL_CLIENT))
            EXPECT_EQ(std::string::npos, l.find("cHc")) << "secret in the trail: " << l;
    }
}

// The quoted display name with its comma must not split the sender. The envelope carries only the
// bare addresses, and SEND_TO yields two recipients. The header text's leading CR LF is dropped,
// and the bare LF becomes CR LF. The dot-first line and the lone "." arrive unchanged, so the
// component stuffs what the server unstuffs.
TEST_F(SmtpQueueTest, SendsOneMessageFromHeaderAndBodyProperties)
{
    SmtpServer server;
    Target(server);
    smtp.SetText(SMTPS_PROP_FROM, "\"Fax, Server\" <fax@example.org>");
    smtp.SetText(SMTPS_PROP_SEND_TO, "Ann <ann@example.org>, bob@example.org");
    smtp.SetText(SMTPS_PROP_MESSAGE_HEADERS, "\r\nFrom: fax@example.org\r\nSubject: test");
    smtp.SetText(SMTPS_PROP_MESSAGE_TEXT, ".dot first\nbare LF\r\n.\r\nend");

    EXPECT_EQ(0, smtp.Do(SMTPS_METHOD_SEND)) << smtp.GetLastError();
    auto messages = server.Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("MAIL FROM:<fax@example.org>\nRCPT TO:<ann@example.org>\nRCPT TO:<bob@example.org>\n",
              messages[0].envelope);
    EXPECT_EQ("From: fax@example.org\r\nSubject: test\r\n\r\n.dot first\r\nbare LF\r\n.\r\nend\r\n", messages[0].data);
}

// An observer that asks to stop while a file is announced: that file is
// still sent, the next one is left for a later run.
TEST_F(SmtpQueueTest, InterruptFromAnEventStopsBeforeTheNextFile)
{
    // This observer wraps Trail::Dispatch so the trail still records everything. It calls
    // Interrupt when the trail text (params[1]) announces a.queued. smtp is filled in after smtp2
    // exists; events only fire during ProcessQueue, so the pointer is set by then.
    struct Stopper {
        Trail *trail;
        SmtpComponent *smtp;
        static int Dispatch(void *object, int id, int count, void *params[], int lengths[])
        {
            auto *self = static_cast<Stopper *>(object);
            Trail::Dispatch(self->trail, id, count, params, lengths);
            if (id == SMTPS_EVENT_PITRAIL && std::string(static_cast<const char *>(params[1])) ==
                                                 std::string(kSmtpProcessingFile) + "a.queued")
                self->smtp->Interrupt();
            return 0;
        }
    } stopper{&trail, nullptr};
    // A second component is needed because the fixture's smtp dispatches to the plain Trail, not
    // to the Stopper.
    SmtpComponent smtp2(&Stopper::Dispatch, &stopper);
    stopper.smtp = &smtp2;
    SmtpServer server;
    smtp2.SetText(SMTPS_PROP_MAIL_SERVER, "127.0.0.1");
    smtp2.SetNumber(SMTPS_PROP_MAIL_PORT, server.port());
    WriteFile(queue() / "a.queued", Queued("s@example.org", {"r@fax.local"}, Body("a")));
    WriteFile(queue() / "b.queued", Queued("s@example.org", {"r@fax.local"}, Body("b")));

    EXPECT_EQ(MAIL_ERR_INTERRUPTED, smtp2.ProcessQueue(queue().string()));
    EXPECT_EQ(std::vector<std::string>{"b.queued"}, Files());
    ASSERT_EQ(1u, server.Messages().size());
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, kSmtpFileSent));
    // The interrupt persists: a later run returns at once and still leaves b.queued.
    EXPECT_EQ(MAIL_ERR_INTERRUPTED, smtp2.ProcessQueue(queue().string()));  // stays interrupted
}

TEST_F(SmtpQueueTest, UnsafeAddressesNeverReachTheServer)
{
    SmtpServer server;
    Target(server);
    // Each address carries a CR, a control byte or an angle bracket that could smuggle commands
    // into the envelope. SEND must refuse it before connecting, which the zero count of connecting
    // lines confirms.
    const char *bad[] = {"a@b>\r\nRCPT TO:<evil@x", "a\x01@b", "x<y@b", "a@b\rX"};
    for (const char *to : bad) {
        SCOPED_TRACE(to);
        smtp.SetText(SMTPS_PROP_FROM, "fax@example.org");
        smtp.SetText(SMTPS_PROP_SEND_TO, to);
        EXPECT_EQ(MAIL_ERR_INVALID_VALUE, smtp.Do(SMTPS_METHOD_SEND));
    }
    EXPECT_EQ(0u, trail.Count(PITRAIL_INFO, kSmtpConnecting));
    EXPECT_TRUE(server.Messages().empty());
}

}  // namespace

// A caller that makes the files while the queue is sent: its idle work
// writes one file per call, and every file goes out in the same run, over
// the one connection, in the order made, each once; a file that stays after
// it was taken (here: refused and renamed) is not taken again.
TEST_F(SmtpQueueTest, FilesMadeByTheIdleWorkGoOutInTheSameRun)
{
    SmtpServer server;
    Target(server);
    WriteFile(queue() / "m1.queued", Queued("s@example.org", {"r@fax.local"}, Body("m1")));
    int made = 1, calls = 0;
    // The idle work adds m2 to m5, one file per call, then returns false from the fifth call on.
    // calls counts every invocation, so EXPECT_GE checks the run kept calling until the work said
    // it was done.
    smtp.SetIdleWork([&] {
        ++calls;
        if (made == 5)
            return false;
        ++made;
        std::string name = "m" + std::to_string(made);
        // The third has no final dot: refused without sending.
        WriteFile(queue() / (name + ".queued"),
                  made == 3 ? "MAIL FROM:<s@example.org>\r\nRCPT TO:<r@fax.local>\r\nDATA\r\nx\r\n"
                            : Queued("s@example.org", {"r@fax.local"}, Body(name)));
        return true;
    });

    EXPECT_NE(0, Run());  // the refused file is the last failure
    auto messages = server.Messages();
    ASSERT_EQ(4u, messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(Body(std::string("m") + "1245"[i]) + "\r\n", messages[i].data) << i;
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, kSmtpConnecting));
    EXPECT_EQ(4u, trail.Count(PITRAIL_INFO, kSmtpFileSent));
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, kSmtpFileFailed));
    EXPECT_EQ(std::vector<std::string>{"m3.failed"}, Files());
    EXPECT_GE(calls, 5);
}

// A caller's remover takes the sent files instead of the deletion; one it
// cannot remove is reported and never sent twice in the run.
TEST_F(SmtpQueueTest, SentFilesGoToTheCallersRemover)
{
    SmtpServer server;
    Target(server);
    for (const char *name : {"a", "b", "c"})
        WriteFile(queue() / (std::string(name) + ".queued"), Queued("s@example.org", {"r@fax.local"}, Body(name)));
    fs::create_directories(env.root() / "done");
    std::vector<std::string> handed;
    // The remover records every sent file it is handed. For b it returns false with errno set to
    // EACCES; the others it moves into done. The component must log the failure and must not send
    // b again, even though b.queued stays in the queue.
    smtp.SetSentFileRemover([&](const std::string &path) {
        handed.push_back(fs::path(path).filename().string());
        if (handed.back() == "b.queued") {
            errno = EACCES;
            return false;
        }
        fs::rename(path, env.root() / "done" / fs::path(path).filename());
        return true;
    });

    EXPECT_EQ(0, Run()) << smtp.GetLastError();
    EXPECT_EQ((std::vector<std::string>{"a.queued", "b.queued", "c.queued"}), handed);
    // Three messages, not four, show the unremoved b.queued was not taken a second time in the
    // same run.
    EXPECT_EQ(3u, server.Messages().size());
    EXPECT_EQ(1u, trail.Count(PITRAIL_INFO, "Cannot delete the sent file b.queued"));
    EXPECT_EQ(std::vector<std::string>{"b.queued"}, Files());
    EXPECT_TRUE(fs::exists(env.root() / "done" / "a.queued"));
    EXPECT_TRUE(fs::exists(env.root() / "done" / "c.queued"));
}
