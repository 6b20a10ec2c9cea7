// private_postfix.h - a private Postfix on loopback for the tests that feed
// the sink-drop folder the way a mail server does: its own configuration and
// queue folders, a free port, and the pipe transport "sinkdrop" running
// tools/sinkdrop-deliver for the fax and SMS pseudo-domains. Postfix runs
// its pipe as "nobody", so it needs root; Available says whether it can run.
// SmtpClient speaks SMTP to it (or to any server) over one connection.
#pragma once

#include "tests/mailclient/mail_servers.h"

#include <pwd.h>

namespace mailtest {

class PrivatePostfix {
public:
    // Unavailable - empty when a private Postfix can run here, else why not.
    static std::string Unavailable()
    {
        if (getuid() != 0 || !fs::exists("/usr/sbin/postfix") || !getpwnam("postfix"))
            return "a private Postfix needs root and the postfix package";
        return "";
    }

    // The two built-in pseudo-domains, routed to the pipe.
    static constexpr const char *kInlineRouting =
        "relay_domains = fax.quorvel sms.quorvel\n"
        "transport_maps = inline:{ fax.quorvel=sinkdrop:, sms.quorvel=sinkdrop: }\n";

    // `root` holds its folders; mail for the pseudo-domains of `routing`
    // (main.cf lines) goes to `drop`. The folders up to `drop` must let
    // "nobody" pass (see OpenForNobody).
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
    PrivatePostfix(const PrivatePostfix &) = delete;
    PrivatePostfix &operator=(const PrivatePostfix &) = delete;

    int port() const { return port_; }
    std::string Log() const { return ReadFile(root_ / "maillog"); }

    // OpenForNobody - let others pass through (and read) `folder`, and write
    // into `drop` (the pipe runs as "nobody").
    static void OpenForNobody(const fs::path &folder)
    {
        fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec,
                        fs::perm_options::add);
    }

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
                  "smtputf8_enable = no\n"
                  "message_size_limit = 52428800\n"
                  // Delivery is retried soon when the drop fails for a moment.
                  "queue_run_delay = 1s\nminimal_backoff_time = 1s\nmaximal_backoff_time = 2s\n");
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

// SmtpClient - one SMTP connection on loopback; Send runs one transaction
// and returns the reply to its last command (the final dot when all went
// well). Messages are sent as given: CRLF line ends, no dot-stuffing needed
// unless a line starts with a dot (Send stuffs those).
class SmtpClient {
public:
    explicit SmtpClient(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        Reply();
        Say("HELO client.test\r\n");
    }
    ~SmtpClient()
    {
        Say("QUIT\r\n");
        close(fd_);
    }
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    std::string Send(const std::string &from, const std::vector<std::string> &recipients, const std::string &message)
    {
        std::string last = Say("MAIL FROM:<" + from + ">\r\n");
        if (last.rfind("250", 0) != 0)
            return last;
        bool any = false;
        for (const std::string &r : recipients) {
            last = Say("RCPT TO:<" + r + ">\r\n");
            any = any || last.rfind("250", 0) == 0;
        }
        if (!any) {
            Say("RSET\r\n");
            return last;
        }
        last = Say("DATA\r\n");
        if (last.rfind("354", 0) != 0)
            return last;
        std::string stuffed;
        size_t start = 0;
        while (start < message.size()) {
            size_t end = message.find('\n', start);
            end = end == std::string::npos ? message.size() : end + 1;
            if (message[start] == '.')
                stuffed += '.';
            stuffed.append(message, start, end - start);
            start = end;
        }
        if (!stuffed.empty() && stuffed.back() != '\n')
            stuffed += "\r\n";
        return Say(stuffed + ".\r\n");
    }

private:
    std::string Reply()
    {
        std::string all, line;
        char c;
        while (read(fd_, &c, 1) == 1) {
            line += c;
            if (c == '\n') {
                all += line;
                if (line.size() < 4 || line[3] == ' ')
                    break;
                line.clear();
            }
        }
        return all;
    }
    std::string Say(const std::string &text)
    {
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n <= 0)
                return "cannot write";
            done += size_t(n);
        }
        return Reply();
    }

    int fd_ = -1;
};

}  // namespace mailtest
