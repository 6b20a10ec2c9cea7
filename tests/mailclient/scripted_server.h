// scripted_server.h - a misbehaving mail server on loopback for the mail
// client's tests: one connection, played by a script that sends, trickles,
// stalls, answers out of turn or hangs up where a real server would not.
//
// The script runs on the server's own thread with a Peer. Every Peer call
// that reads or writes throws Peer::Gone when the client has closed the
// connection (or the server is being destroyed); the script then simply
// ends. After a script that ends normally the connection stays open until
// the client closes it. Marks let a test wait for the point the script has
// reached instead of for a time.
//
// The listening socket has a small receive buffer (64 KB), so a client that
// sends a large message is still sending when the script reacts to its
// first bytes.
#pragma once

#include "platform/mailclient/socket_bio.h"
#include "tests/mailclient/mail_servers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>

#include <openssl/ssl.h>

namespace mailtest {

class ScriptedServer {
public:
    enum class Tls { None, Implicit };

    class Peer {
    public:
        struct Gone {};

        // Send - the bytes at once.
        void Send(const std::string &text) { Write(text.data(), text.size()); }

        // Trickle - the bytes one at a time, gap milliseconds apart.
        void Trickle(const std::string &text, int gap = 20)
        {
            for (char c : text) {
                Write(&c, 1);
                Pause(gap);
            }
        }

        // ExpectLine - the next line from the client (without CR LF); Gone
        // when it does not start with prefix (letter case ignored).
        std::string ExpectLine(const std::string &prefix)
        {
            std::string line;
            for (;;) {
                size_t lf = in_.find('\n');
                if (lf != std::string::npos) {
                    line = in_.substr(0, lf);
                    in_.erase(0, lf + 1);
                    break;
                }
                Fill();
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            server_.Record(line);
            auto lower = [](std::string s) {
                std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(tolower(c)); });
                return s;
            };
            if (lower(line).rfind(lower(prefix), 0) != 0)
                throw Gone();
            return line;
        }

        // ReadUntil - read and drop bytes up to and including marker.
        void ReadUntil(const std::string &marker)
        {
            for (;;) {
                size_t at = in_.find(marker);
                if (at != std::string::npos) {
                    in_.erase(0, at + marker.size());
                    return;
                }
                if (in_.size() > marker.size())
                    in_.erase(0, in_.size() - marker.size());
                Fill();
            }
        }

        // ReadSome - wait for at least one byte more and drop what came.
        void ReadSome()
        {
            Fill();
            in_.clear();
        }

        // HangUp - end of stream (no TLS close notify), then close with
        // whatever the client sent still unread: the client's next writes
        // meet a connection reset by the peer.
        void HangUp()
        {
            shutdown(fd_, SHUT_WR);
            throw Gone();
        }

        // Mark - publish that the script has reached name.
        void Mark(const std::string &name) { server_.SetMark(name); }

        // Pause - a gap in the script that ends early when the server stops.
        void Pause(int ms)
        {
            for (int waited = 0; waited < ms; waited += 10) {
                if (server_.stop_)
                    throw Gone();
                poll(nullptr, 0, 10);
            }
        }

    private:
        friend class ScriptedServer;
        Peer(ScriptedServer &server, int fd, SSL *ssl) : server_(server), fd_(fd), ssl_(ssl) {}

        void Write(const char *p, size_t n)
        {
            while (n > 0) {
                if (server_.stop_)
                    throw Gone();
                ssize_t w = ssl_ ? SSL_write(ssl_, p, int(n)) : send(fd_, p, n, MSG_NOSIGNAL);
                if (w <= 0)
                    throw Gone();
                p += w;
                n -= size_t(w);
            }
        }

        void Fill()
        {
            char buf[16384];
            for (;;) {
                if (server_.stop_)
                    throw Gone();
                if (!ssl_ || SSL_pending(ssl_) == 0) {
                    pollfd p{fd_, POLLIN, 0};
                    if (poll(&p, 1, 50) == 0)
                        continue;
                }
                ssize_t r = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : recv(fd_, buf, sizeof buf, 0);
                if (r <= 0)
                    throw Gone();
                in_.append(buf, size_t(r));
                return;
            }
        }

        ScriptedServer &server_;
        int fd_;
        SSL *ssl_;
        std::string in_;
    };

    using Script = std::function<void(Peer &)>;

    // Pop3Login - a POP3 server's part up to its answer to STAT (from its
    // greeting, unless the script has sent one of its own).
    static void Pop3Login(Peer &p, const std::string &statReply, bool greet = true)
    {
        if (greet)
            p.Send("+OK ready\r\n");
        p.ExpectLine("USER");
        p.Send("+OK\r\n");
        p.ExpectLine("PASS");
        p.Send("+OK logged in\r\n");
        p.ExpectLine("STAT");
        p.Send(statReply + "\r\n");
    }

    // AcceptEnvelope - an SMTP server's part of one message's MAIL FROM,
    // RCPT TO and DATA, each accepted, up to the data.
    static void AcceptEnvelope(Peer &p)
    {
        p.ExpectLine("MAIL FROM:");
        p.Send("250 ok\r\n");
        p.ExpectLine("RCPT TO:");
        p.Send("250 ok\r\n");
        p.ExpectLine("DATA");
        p.Send("354 go ahead\r\n");
    }


    // MailboxMessage - one message of Pop3Mailbox: its unique id, its text
    // (already dot-stuffed, CR LF line ends), the size LIST gives (-1: its
    // length), and how RETR sends it.
    struct MailboxMessage {
        enum class Send { Whole, StallMidway, Trickle };
        std::string uid;
        std::string text;
        int64_t listed = -1;
        Send send = Send::Whole;
    };

    /*
     * Pop3Mailbox - a POP3 server's whole session over `box`, after its
     * greeting: USER, PASS, STAT, UIDL n, LIST n, TOP n 0, RETR n, DELE n
     * and QUIT (each line is recorded). A RETR of a message that stalls
     * sends its first half and marks "waiting"; one that trickles sends a
     * byte every 20 ms for ever and marks "waiting" after its first bytes.
     * QUIT marks "quit".
     */
    static void Pop3Mailbox(Peer &p, const std::vector<MailboxMessage> &box)
    {
        p.Send("+OK ready\r\n");
        for (;;) {
            std::string line = p.ExpectLine("");
            std::string verb = line.substr(0, line.find(' '));
            size_t n = 0;
            if (line.find(' ') != std::string::npos)
                n = size_t(atoi(line.c_str() + line.find(' ') + 1));
            const MailboxMessage *m = n >= 1 && n <= box.size() ? &box[n - 1] : nullptr;
            auto length = [](const MailboxMessage &x) { return x.listed >= 0 ? size_t(x.listed) : x.text.size(); };
            if (verb == "USER" || verb == "PASS") {
                p.Send("+OK\r\n");
            } else if (verb == "STAT") {
                size_t total = 0;
                for (const auto &x : box)
                    total += length(x);
                p.Send("+OK " + std::to_string(box.size()) + " " + std::to_string(total) + "\r\n");
            } else if (verb == "QUIT") {
                p.Send("+OK bye\r\n");
                p.Mark("quit");
                return;
            } else if (!m) {
                p.Send("-ERR no such message\r\n");
            } else if (verb == "UIDL") {
                p.Send("+OK " + std::to_string(n) + " " + m->uid + "\r\n");
            } else if (verb == "LIST") {
                p.Send("+OK " + std::to_string(n) + " " + std::to_string(length(*m)) + "\r\n");
            } else if (verb == "TOP") {
                size_t end = m->text.find("\r\n\r\n");
                p.Send("+OK\r\n" + m->text.substr(0, end == std::string::npos ? m->text.size() : end + 4) + ".\r\n");
            } else if (verb == "DELE") {
                p.Send("+OK deleted\r\n");
            } else if (verb == "RETR" && m->send == MailboxMessage::Send::StallMidway) {
                p.Send("+OK\r\n" + m->text.substr(0, m->text.size() / 2));
                p.Mark("waiting");
                return;
            } else if (verb == "RETR" && m->send == MailboxMessage::Send::Trickle) {
                p.Send("+OK\r\n");
                p.Trickle(m->text.substr(0, 5));
                p.Mark("waiting");
                for (;;)
                    p.Trickle("x\r\n");
            } else if (verb == "RETR") {
                p.Send("+OK\r\n" + m->text + ".\r\n");
            } else {
                p.Send("-ERR unknown command\r\n");
            }
        }
    }

    // sessions - how many connections the server takes, one after the
    // other, each played by the script (one listening port for all).
    explicit ScriptedServer(Script script, Tls tls = Tls::None, int sessions = 1)
        : script_(std::move(script)), sessions_(sessions)
    {
        roots_.Restore();
        if (tls == Tls::Implicit) {
            MakeCertificate(env_.root() / "cert.pem", env_.root() / "key.pem");
            ctx_ = SSL_CTX_new(TLS_server_method());
            if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, (env_.root() / "cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx_, (env_.root() / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("cannot set up the TLS server");
        }
        listen_ = ListenOnLoopback(&port_, 64 * 1024);
        thread_ = std::thread([this] { Run(); });
    }

    ~ScriptedServer()
    {
        stop_ = true;
        thread_.join();
        close(listen_);
        if (ctx_)
            SSL_CTX_free(ctx_);
    }

    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    int port() const { return port_; }

    // WaitMark - true once the script has reached name (false after two
    // minutes, which only turn a script that never gets there into a failure).
    bool WaitMark(const std::string &name)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return marks_.count(name) > 0; });
    }

    // WaitDone - true once the client has closed the connection or the
    // script gave up on it (false after two minutes, as WaitMark).
    bool WaitDone() { return WaitMark(kDone); }

    // Received - the lines the script read with ExpectLine, in order.
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    // Count - received lines that start with prefix.
    size_t Count(const std::string &prefix)
    {
        size_t n = 0;
        for (const auto &line : Received())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

private:
    static constexpr const char *kDone = "\x01done";

    void Record(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
    }

    void SetMark(const std::string &name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        marks_.insert(name);
        changed_.notify_all();
    }

    void Run()
    {
        for (int session = 0; session < sessions_ && !stop_; ++session) {
            pollfd pl{listen_, POLLIN, 0};
            while (!stop_ && poll(&pl, 1, 50) == 0) {
            }
            int fd = stop_ ? -1 : accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Serve(fd);
        }
        SetMark(kDone);
    }

    void Serve(int fd)
    {
        // A client that never starts the handshake cannot hold the server.
        timeval limit{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL *ssl = nullptr;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            BIO *bio = mailclient::NewSocketBio(fd);
            SSL_set_bio(ssl, bio, bio);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                close(fd);
                return;
            }
        }
        Peer peer(*this, fd, ssl);
        try {
            script_(peer);
            for (;;)
                peer.ReadSome();  // until the client closes
        } catch (const Peer::Gone &) {
        }
        if (ssl)
            SSL_free(ssl);
        close(fd);
    }

    // KeptRoots - the test's program folder and machine root, put back after
    // the server's own folder (TempEnv points both at itself), so a server
    // made during a test does not move the test's files; when the test has
    // none, the server's stay.
    struct KeptRoots {
        std::string program = Get("VELT_PROGRAM_DIR"), machine = Get("VELT_MACHINE_ROOT");
        static std::string Get(const char *name)
        {
            const char *value = getenv(name);
            return value ? value : "";
        }
        void Restore() const
        {
            if (!program.empty())
                setenv("VELT_PROGRAM_DIR", program.c_str(), 1);
            if (!machine.empty())
                setenv("VELT_MACHINE_ROOT", machine.c_str(), 1);
        }
    };

    KeptRoots roots_;  // before env_: taken before it changes them
    velt::testing::TempEnv env_;
    Script script_;
    int sessions_ = 1;
    SSL_CTX *ctx_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> marks_;
    std::vector<std::string> received_;
};

}  // namespace mailtest
