// mail_servers.h - real mail servers on loopback for the mail client's
// integration tests: the aiosmtpd test server (tests/servers/smtp_server.py),
// a private dovecot POP3 instance (tests/servers/dovecot.conf.in), a proxy
// that cuts a connection, and the helpers they share (free and closed ports,
// waiting for a port with a bound, child processes, test certificates).
#pragma once

#include "platform/testing/temp_env.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace mailtest {

namespace fs = std::filesystem;

// FreePort - a loopback port that nobody listens on right now. Another
// process may take it before the caller binds it: a server started on it
// must be started again on a new port when its bind fails (see Dovecot).
// For a port that must stay closed, hold a ClosedPort instead.
inline int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// ClosedPort - a loopback port that refuses connections for as long as the
// object lives: it holds the port bound without listening, so no other
// process can start a server on it or take it for a connection in the
// meantime. Given a port, it shares that port (SO_REUSEPORT) with the
// server that listens there now (one of this user, started with the same
// option), so the port stays reserved once that server is gone and until a
// new one listens on it again.
class ClosedPort {
public:
    explicit ClosedPort(int sharedPort = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(sharedPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || (sharedPort && setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
            bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            if (fd_ >= 0)
                close(fd_);
            throw std::runtime_error("cannot bind a loopback port");
        }
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { close(fd_); }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// ListenOnLoopback - a listening socket on a free loopback port (*port);
// receiveBuffer, when not 0, caps the receive buffer of accepted sockets.
inline int ListenOnLoopback(int *port, int receiveBuffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// CanConnect - true when something accepts connections on the port.
inline bool CanConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// ReadFile, WriteFile - whole files as bytes.
inline std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Process - a child process started with an argument vector (no shell),
// output to a log file; stopped with SIGTERM (then SIGKILL) when destroyed.
class Process {
public:
    Process(const std::vector<std::string> &argv, const fs::path &log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
    }
    ~Process() { Stop(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Wait - wait for the exit; the exit status, or -1. The bound only turns
    // a process that never ends into a failure instead of a hang: a loaded
    // machine may take long to run one.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            poll(nullptr, 0, 10);
        }
        return -1;
    }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (Wait(std::chrono::seconds(10)) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// WaitForPort - poll the port until it accepts or the server exits. The
// bound only turns a server that never listens into a failure instead of a
// hang: a loaded machine may take long to start one.
inline void WaitForPort(int port, Process &process, std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (CanConnect(port))
            return;
        if (!process.Running())
            throw std::runtime_error("server exited before listening on " + std::to_string(port));
        poll(nullptr, 0, 20);
    }
    throw std::runtime_error("server did not listen on " + std::to_string(port));
}

// WaitForPortFile - wait until the server wrote the port it listens on to
// `file` (it binds a port of its own choosing, so no other process can take
// that port between choosing and binding); the port. The bound only turns a
// server that never listens into a failure instead of a hang.
inline int WaitForPortFile(const fs::path &file, Process &process,
                           std::chrono::milliseconds limit = std::chrono::seconds(120))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(file);
        int port = 0;
        if (in >> port && port > 0)
            return port;
        if (!process.Running())
            throw std::runtime_error("server exited before listening (" + file.string() + ")");
        poll(nullptr, 0, 20);
    }
    throw std::runtime_error("server did not write " + file.string());
}

// MakeCertificate - a fresh self-signed certificate and key for localhost.
inline void MakeCertificate(const fs::path &cert, const fs::path &key)
{
    Process p({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost",
               "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
              cert.parent_path() / "openssl.log");
    if (p.Wait() != 0 || !fs::exists(cert))
        throw std::runtime_error("openssl could not make a certificate");
}

inline fs::path SourceDir() { return fs::path(VELT_SOURCE_DIR); }

// SmtpServer - the aiosmtpd test server with the given options
// (see tests/servers/smtp_server.py).
class SmtpServer {
public:
    struct Message {
        std::string envelope;  // "MAIL FROM:<a>\nRCPT TO:<b>\n..."
        std::string data;      // as received, after un-stuffing
    };

    explicit SmtpServer(std::vector<std::string> options = {}, const std::string &tls = "none")
    {
        fs::create_directories(out());
        const fs::path portFile = env_.root() / "port";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (SourceDir() / "tests/servers/smtp_server.py").string(),
                                         "--port",
                                         "0",
                                         "--port-file",
                                         portFile.string(),
                                         "--out",
                                         out().string(),
                                         "--tls",
                                         tls};
        if (tls != "none") {
            MakeCertificate(env_.root() / "cert.pem", env_.root() / "key.pem");
            argv.insert(argv.end(), {"--cert", (env_.root() / "cert.pem").string(), "--key",
                                     (env_.root() / "key.pem").string()});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        process_ = std::make_unique<Process>(argv, env_.root() / "smtp.log");
        port_ = WaitForPortFile(portFile, *process_);
    }

    int port() const { return port_; }
    fs::path out() const { return env_.root() / "out"; }
    fs::path root() const { return env_.root(); }
    void Stop() { process_->Stop(); }

    // Messages - what the server accepted, in order.
    std::vector<Message> Messages() const
    {
        std::vector<Message> list;
        for (int i = 1;; ++i) {
            char base[32];
            snprintf(base, sizeof base, "msg-%04d", i);
            fs::path eml = out() / (std::string(base) + ".eml");
            if (!fs::exists(eml))
                break;
            list.push_back({ReadFile(out() / (std::string(base) + ".env")), ReadFile(eml)});
        }
        return list;
    }

    std::string AuthLog() const { return ReadFile(out() / "auth.log"); }

private:
    velt::testing::TempEnv env_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

// Dovecot - a private dovecot POP3 server with one mailbox (user "alice").
class Dovecot {
public:
    static constexpr const char *kUser = "alice";
    static constexpr const char *kPassword = "s3cret";

    Dovecot()
    {
        const fs::path &root = env_.root();
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        MakeCertificate(root / "cert.pem", root / "key.pem");
        WriteFile(root / "users", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
        fs::create_directories(maildir() / "new");
        fs::create_directories(maildir() / "cur");
        fs::create_directories(maildir() / "tmp");

        // As root, dovecot runs its login and internal processes as its own
        // users and the mailbox as the "dovecot" user; otherwise all of it runs
        // as the caller.
        std::string user, loginUser, group;
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (uid == 0) {
            passwd *pw = getpwnam("dovecot");
            if (!pw)
                throw std::runtime_error("user dovecot missing");
            user = "dovecot";
            loginUser = getpwnam("dovenull") ? "dovenull" : "dovecot";
            group = "dovecot";
            mailUid_ = pw->pw_uid;
            mailGid_ = pw->pw_gid;
        } else {
            user = loginUser = getpwuid(uid)->pw_name;
            group = getgrgid(gid)->gr_name;
            mailUid_ = uid;
            mailGid_ = gid;
        }
        Chown(root / "home");

        /*
         * dovecot cannot be told to take a port of its own choosing, so it
         * gets two free ones. Another process may bind one of them before
         * dovecot does; dovecot then ends with "Address already in use",
         * and it is started again on two new ports.
         */
        for (int attempt = 1;; ++attempt) {
            pop3Port_ = FreePort();
            pop3sPort_ = FreePort();
            std::string conf = ReadFile(SourceDir() / "tests/servers/dovecot.conf.in");
            Replace(conf, "@ROOT@", root.string());
            Replace(conf, "@POP3_PORT@", std::to_string(pop3Port_));
            Replace(conf, "@POP3S_PORT@", std::to_string(pop3sPort_));
            Replace(conf, "@USER@", user);
            Replace(conf, "@LOGIN_USER@", loginUser);
            Replace(conf, "@GROUP@", group);
            Replace(conf, "@UID@", std::to_string(mailUid_));
            Replace(conf, "@GID@", std::to_string(mailGid_));
            WriteFile(root / "dovecot.conf", conf);
            process_ = std::make_unique<Process>(
                std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", (root / "dovecot.conf").string()},
                root / "dovecot.out");
            if (WaitUntilListening())
                break;
            std::string why = Log() + ReadFile(root / "dovecot.out");
            if (why.find("Address already in use") == std::string::npos || attempt == kStartAttempts)
                throw std::runtime_error("dovecot did not start: " + why);
            fs::remove(root / "dovecot.log");
            fs::remove(root / "dovecot.out");
        }
        WaitForPort(pop3Port_, *process_);
        WaitForPort(pop3sPort_, *process_);
    }

    int pop3Port() const { return pop3Port_; }
    int pop3sPort() const { return pop3sPort_; }
    fs::path root() const { return env_.root(); }
    fs::path maildir() const { return env_.root() / "home" / kUser / "Maildir"; }

    // Deliver - put a message into the mailbox (names sort in delivery order).
    void Deliver(const std::string &name, const std::string &data)
    {
        fs::path tmp = maildir() / "tmp" / name;
        WriteFile(tmp, data);
        Chown(tmp);
        fs::rename(tmp, maildir() / "new" / name);
    }

    // StoredCount - messages in the mailbox on disk.
    size_t StoredCount() const
    {
        size_t n = 0;
        for (const char *sub : {"new", "cur"})
            for (const auto &e : fs::directory_iterator(maildir() / sub))
                n += e.is_regular_file();
        return n;
    }

    std::string Log() const { return ReadFile(env_.root() / "dovecot.log"); }

private:
    // Starts on ports taken by others before trying no more: each needs
    // another process to bind one of two fresh ports in a moment.
    static constexpr int kStartAttempts = 20;

    // WaitUntilListening - true once dovecot has bound its listeners (it
    // logs that it starts up only after that), false when it ended first.
    // The bound only turns a dovecot that hangs into a failure.
    bool WaitUntilListening()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end) {
            if (Log().find("starting up") != std::string::npos)
                return true;
            if (!process_->Running())
                return Log().find("starting up") != std::string::npos;
            poll(nullptr, 0, 20);
        }
        throw std::runtime_error("dovecot neither started nor ended: " + Log());
    }

    static void Replace(std::string &text, const std::string &from, const std::string &to)
    {
        for (size_t pos; (pos = text.find(from)) != std::string::npos;)
            text.replace(pos, from.size(), to);
    }
    void Chown(const fs::path &path)
    {
        if (getuid() != 0)
            return;
        if (chown(path.c_str(), mailUid_, mailGid_) != 0)
            throw std::runtime_error("chown failed");
        if (fs::is_directory(path))
            for (const auto &e : fs::recursive_directory_iterator(path))
                if (chown(e.path().c_str(), mailUid_, mailGid_) != 0)
                    throw std::runtime_error("chown failed");
    }

    velt::testing::TempEnv env_;
    int pop3Port_ = 0, pop3sPort_ = 0;
    uid_t mailUid_ = 0;
    gid_t mailGid_ = 0;
    std::unique_ptr<Process> process_;
};

// CutProxy - forwards one loopback connection to a target port; once the
// client has sent trigger, it passes on at most limit more bytes from the
// server and then closes both sides.
class CutProxy {
public:
    CutProxy(int target, std::string trigger, size_t limit) : target_(target), trigger_(std::move(trigger)), limit_(limit)
    {
        listen_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~CutProxy()
    {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    int port() const { return port_; }
    bool cut() const { return cut_; }

private:
    void Run()
    {
        pollfd pl{listen_, POLLIN, 0};
        while (!stop_ && poll(&pl, 1, 50) == 0) {
        }
        if (stop_)
            return;
        int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(target_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client < 0 || connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(client);
            close(server);
            return;
        }
        std::string sent;
        bool triggered = false;
        size_t passed = 0;
        char buf[4096];
        while (!stop_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0)
                continue;
            if (fds[0].revents) {
                ssize_t n = read(client, buf, sizeof buf);
                if (n <= 0)
                    break;
                sent.append(buf, size_t(n));
                triggered = triggered || sent.find(trigger_) != std::string::npos;
                if (write(server, buf, size_t(n)) != n)
                    break;
            }
            if (fds[1].revents) {
                ssize_t n = read(server, buf, triggered ? std::min(sizeof buf, limit_ - passed) : sizeof buf);
                if (n <= 0)
                    break;
                if (write(client, buf, size_t(n)) != n)
                    break;
                if (triggered) {
                    passed += size_t(n);
                    if (passed >= limit_) {
                        cut_ = true;
                        break;
                    }
                }
            }
        }
        close(client);
        close(server);
    }

    int target_;
    std::string trigger_;
    size_t limit_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

}  // namespace mailtest
