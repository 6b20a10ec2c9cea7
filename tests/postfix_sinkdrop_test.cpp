// Mail for the fax and SMS pseudo-domains through a private Postfix on
// loopback: its own configuration and queue folders, a free port, and the
// pipe transport "sinkdrop" running tools/sinkdrop-deliver. Postfix hands
// each recipient's copy to the tool, the tool drops it into SinkDrop, and
// the download thread's passes turn the drop into a fax job and an SMS job.
// The domains may also come from the transport list that the advanced
// configuration page's domain store writes. Postfix runs its pipe as an
// unprivileged user, so the test needs root to start it; elsewhere it is
// skipped with the reason.
#include "config_ui/page_config_advanced.h"
#include "gateway/tests/download_rig.h"
#include "platform/metabase/admin_base.h"
#include "tests/mailclient/mail_servers.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fs = std::filesystem;
using mailtest::FreePort;
using mailtest::Process;
using mailtest::ReadFile;
using mailtest::WriteFile;

namespace {

// The two built-in pseudo-domains, routed to the pipe.
constexpr char kInlineRouting[] = "relay_domains = fax.quorvel sms.quorvel\n"
                                  "transport_maps = inline:{ fax.quorvel=sinkdrop:, sms.quorvel=sinkdrop: }\n";

// PrivatePostfix - a Postfix instance with its folders under `root`, its
// SMTP server on 127.0.0.1:port, and the pseudo-domains of `routing`
// (main.cf lines) routed to sinkdrop-deliver writing into `drop`.
class PrivatePostfix {
public:
    PrivatePostfix(const fs::path &root, const fs::path &drop, const std::string &routing = kInlineRouting)
        : root_(root)
    {
        for (const char *sub : {"conf", "queue", "data"})
            fs::create_directories(root / sub);
        if (chown((root / "data").c_str(), getpwnam("postfix")->pw_uid, 0) != 0)
            throw std::runtime_error("cannot hand the data folder to postfix");

        /*
         * Postfix listens on a free port. Another process may bind it
         * before Postfix does; Postfix then fails to start with "Address
         * already in use", and it is started again on a new port.
         */
        for (int attempt = 1;; ++attempt) {
            port_ = FreePort();
            if (Start(drop, routing))
                break;
            std::string why = ReadFile(root / "postfix.out") + Log();
            if (why.find("Address already in use") == std::string::npos || attempt == kStartAttempts)
                throw std::runtime_error("postfix did not start: " + why);
            fs::remove(root / "postfix.out");
            fs::remove(root / "maillog");
        }
    }
    ~PrivatePostfix()
    {
        pid_t master = static_cast<pid_t>(std::atoi(ReadFile(root_ / "queue/pid/master.pid").c_str()));
        Process stop({"/usr/sbin/postfix", "-c", (root_ / "conf").string(), "stop"}, root_ / "postfix.out");
        stop.Wait();
        for (int i = 0; master > 0 && i < 1000 && kill(master, 0) == 0; ++i)
            poll(nullptr, 0, 10);
    }
    int port() const { return port_; }
    std::string Log() const { return ReadFile(root_ / "maillog"); }

private:
    // Starts on ports taken by others before trying no more: each needs
    // another process to bind a fresh port in a moment.
    static constexpr int kStartAttempts = 20;

    // Start - write the configuration for port_ and start Postfix; true once
    // its master has bound the SMTP port ("postfix start" waits for that and
    // fails when the master could not bind it).
    bool Start(const fs::path &drop, const std::string &routing)
    {
        const fs::path &root = root_;
        const std::string tool = std::string(VELT_BUILD_DIR) + "/tools/sinkdrop-deliver";
        WriteFile(root / "conf/main.cf",
                  "compatibility_level = 3.6\n"
                  "queue_directory = " + (root / "queue").string() + "\n"
                  "data_directory = " + (root / "data").string() + "\n"
                  "mail_owner = postfix\nsetgid_group = postdrop\n"
                  "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\n"
                  "myhostname = mta.test\nmydestination =\nmynetworks = 127.0.0.0/8\n"
                  + routing +
                  "maillog_file = " + (root / "maillog").string() + "\n"
                  "maillog_file_prefixes = " + root.string() + "\n"
                  "syslog_name = velt-postfix-" + std::to_string(port_) + "\n"
                  "smtputf8_enable = no\n");
        WriteFile(root / "conf/master.cf",
                  "127.0.0.1:" + std::to_string(port_) + " inet n - n - - smtpd\n"
                  "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
                  "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\n"
                  "defer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\nverify unix - - n - 1 verify\n"
                  "proxymap unix - - n - - proxymap\nsmtp unix - - n - - smtp\nshowq unix n - n - - showq\n"
                  "error unix - - n - - error\nretry unix - - n - - error\ndiscard unix - - n - - discard\n"
                  "anvil unix - - n - 1 anvil\nscache unix - - n - 1 scache\n"
                  "postlog unix-dgram n - n - 1 postlogd\n"
                  "sinkdrop unix - n n - - pipe flags=q user=nobody argv=" + tool + " -d " + drop.string() +
                      " -- ${recipient}\n");
        Process start({"/usr/sbin/postfix", "-c", (root / "conf").string(), "start"}, root / "postfix.out");
        return start.Wait() == 0;
    }

    fs::path root_;
    int port_ = 0;
};

// SendMail - one SMTP transaction on loopback; the reply to the final dot.
std::string SendMail(int port, const std::vector<std::string> &recipients, const std::string &message)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return "cannot connect";
    auto reply = [&] {
        std::string all, line;
        char c;
        while (read(fd, &c, 1) == 1) {
            line += c;
            if (c == '\n') {
                all += line;
                if (line.size() < 4 || line[3] == ' ')
                    break;
                line.clear();
            }
        }
        return all;
    };
    auto say = [&](const std::string &text) {
        if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
            return std::string("cannot write");
        return reply();
    };
    std::string last = reply();
    last = say("HELO client.test\r\n");
    last = say("MAIL FROM:<ann@example.com>\r\n");
    for (const std::string &r : recipients)
        last = say("RCPT TO:<" + r + ">\r\n");
    last = say("DATA\r\n");
    last = say(message + ".\r\n");
    say("QUIT\r\n");
    close(fd);
    return last;
}

// DropFolder - SinkDrop in the program folder, reachable by the pipe's
// user ("nobody").
fs::path DropFolder(velt::testing::TempEnv &env)
{
    fs::permissions(env.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::path drop = env.program() / "SinkDrop";
    fs::create_directories(drop);
    fs::permissions(drop, fs::perms::all);
    fs::permissions(env.program(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    return drop;
}

bool CanRunPostfix() { return getuid() == 0 && fs::exists("/usr/sbin/postfix") && getpwnam("postfix"); }

size_t Count(const fs::path &folder, const std::string &ext)
{
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(folder))
        n += e.path().extension() == ext;
    return n;
}

TEST(PostfixSinkDrop, MailThroughPostfixBecomesJobs)
{
    if (!CanRunPostfix())
        GTEST_SKIP() << "a private Postfix needs root and the postfix package";
    velt::testing::TempEnv env;
    fs::path drop = DropFolder(env);
    PrivatePostfix postfix(env.root() / "postfix", drop);

    std::string reply = SendMail(postfix.port(), {"Bob.5551234@fax.quorvel", "7771234@sms.quorvel"},
                                 "From: Ann <ann@example.com>\r\nSubject: via Postfix\r\n\r\nhello\r\n");
    ASSERT_EQ(reply.rfind("250", 0), 0u) << reply;
    // One drop file per recipient (the domains are two destinations).
    for (int i = 0; i < 6000 && Count(drop, ".eml") < 2; ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(Count(drop, ".eml"), 2u) << postfix.Log();

    DownloadRig<> rig;
    rig.Start();
    rig.RunPasses();
    EXPECT_EQ(Count(env.program() / "out", ".sfm"), 2u);
    EXPECT_EQ(Count(drop, ".eml") + Count(drop, ".rsa") + Count(drop, ".bad"), 0u);
}

TEST(PostfixSinkDrop, DomainsOfTheDomainStoreAreRoutedToSinkDrop)
{
    if (!CanRunPostfix())
        GTEST_SKIP() << "a private Postfix needs root and the postfix package";
    velt::testing::TempEnv env;
    fs::path drop = DropFolder(env);

    // The page's update moves the fax domain to a domain of the customer's.
    RegisterMetabase();
    CPageConfigAdvanced page;
    ASSERT_TRUE(page.OpenMetabase());
    ASSERT_EQ(page.OpenDomainKey(), S_OK);
    ASSERT_EQ(page.UpdateDomain("fax.quorvel", "Fax.Example.test"), S_OK);
    page.ReleaseMetabase();
    const std::string table = (env.machine() / "smtpsvc/transport").string();
    ASSERT_NE(ReadFile(table).find("\nfax.example.test sinkdrop:\n"), std::string::npos) << ReadFile(table);

    PrivatePostfix postfix(env.root() / "postfix", drop,
                           "relay_domains = texthash:" + table + "\ntransport_maps = texthash:" + table + "\n");
    std::string reply = SendMail(postfix.port(), {"Bob.5551234@fax.example.test", "7771234@SMS.quorvel"},
                                 "From: Ann <ann@example.com>\r\nSubject: via the store\r\n\r\nhello\r\n");
    ASSERT_EQ(reply.rfind("250", 0), 0u) << reply;
    for (int i = 0; i < 6000 && Count(drop, ".eml") < 2; ++i)
        poll(nullptr, 0, 20);
    ASSERT_EQ(Count(drop, ".eml"), 2u) << postfix.Log();
    std::string receivers;
    for (const auto &entry : fs::directory_iterator(drop))
        receivers += ReadFile(entry.path()).substr(0, 200);
    EXPECT_NE(receivers.find("Bob.5551234@fax.example.test"), std::string::npos) << receivers;
    EXPECT_NE(receivers.find("7771234@"), std::string::npos) << receivers;
}

}  // namespace
