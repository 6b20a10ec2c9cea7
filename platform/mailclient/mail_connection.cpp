// mail_connection.cpp - TCP and TLS transport of the mail components.
#include "platform/mailclient/mail_connection.h"

#include "platform/mailclient/mail_errors.h"
#include "platform/mailclient/socket_bio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace mailclient {

namespace {

// The starting size of the receive buffer. Receive doubles it when it is full, and Close shrinks
// it back.
constexpr size_t kBufferSize = 64 * 1024;
// During a transfer, every 64 KB moved sets a fresh deadline (see Progress).
constexpr uint64_t kTransferBlock = 64 * 1024;  // bytes that earn a transfer a new deadline
constexpr size_t kShownBytes = 60;              // bytes of an out-of-turn reply shown in the error

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock, so a change of the wall clock never moves a deadline.
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string SslErrorText()
{
    // Takes the oldest queued OpenSSL error and clears the rest, so a later failure does not
    // report an old error.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return "TLS failure";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

std::string NameLine(X509_NAME *name)
{
    if (!name)
        return {};
    // With a null buffer, X509_NAME_oneline allocates the text, which is freed with OPENSSL_free
    // below.
    char *text = X509_NAME_oneline(name, nullptr, 0);
    std::string out = text ? text : "";
    OPENSSL_free(text);
    return out;
}

// True for an IPv4 or IPv6 literal; StartTls then sends no server name, since SNI carries host
// names only.
bool IsAddressLiteral(const std::string &host)
{
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

MailConnection::MailConnection() : buf_(kBufferSize)
{
    // If eventfd fails, cancelFd_ is -1; polls then watch only the socket, and Cancel does
    // nothing.
    cancelFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MailConnection::~MailConnection()
{
    Close();
    if (cancelFd_ >= 0)
        close(cancelFd_);
}

int MailConnection::Fail(int code, std::string text)
{
    error_ = std::move(text);
    return code;
}

void MailConnection::StartExchange()
{
    // One command and its reply share this single deadline, timeoutMs_ from now.
    deadline_ = NowMs() + timeoutMs_;
    renewing_ = false;
    moved_ = 0;
}

void MailConnection::StartTransfer()
{
    StartExchange();
    // Like an exchange, but Progress renews the deadline as bytes move.
    renewing_ = true;
}

// Progress - count moved bytes; a transfer gets a new deadline per block.
void MailConnection::Progress(size_t bytes)
{
    if (!renewing_)
        return;
    moved_ += bytes;
    // Example: with a 30000 ms timeout, a 100 KB transfer gets a new now + 30000 deadline once
    // 65536 bytes have moved, and the count starts again from 0.
    if (moved_ >= kTransferBlock) {
        deadline_ = NowMs() + timeoutMs_;
        moved_ = 0;
    }
}

// Cancel - make the cancel descriptor readable; every poll watches it.
void MailConnection::Cancel()
{
    uint64_t one = 1;
    if (cancelFd_ >= 0)
        (void)!write(cancelFd_, &one, sizeof one);
}

void MailConnection::ClearCancel()
{
    uint64_t value;
    // Reading an eventfd without EFD_SEMAPHORE resets its counter to 0. The fd is non-blocking, so
    // the read returns at once when nothing is pending.
    if (cancelFd_ >= 0)
        (void)!read(cancelFd_, &value, sizeof value);
}

// WaitFor - wait until the socket is readable (or writable), the deadline
// passes or the connection is cancelled.
int MailConnection::WaitFor(bool forWrite, int64_t deadline)
{
    for (;;) {
        pollfd fds[2] = {{fd_, short(forWrite ? POLLOUT : POLLIN), 0}, {cancelFd_, POLLIN, 0}};
        // The time left is worked out again on every pass, so EINTR and empty polls never stretch
        // the deadline.
        int64_t left = deadline - NowMs();
        if (left <= 0)
            return Fail(MAIL_ERR_TIMEOUT, "time-out waiting for the server");
        // Caps the poll timeout at 1,000,000 ms to fit an int; the loop then polls again.
        int n = poll(fds, cancelFd_ >= 0 ? 2 : 1, int(left > 1000000 ? 1000000 : left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(MAIL_ERR_CONNECTION_LOST, std::string("poll: ") + strerror(errno));
        }
        // Nothing was ready; the next pass finds the deadline passed, or waits out the rest.
        if (n == 0)
            continue;
        // A pending cancel wins even when the socket is also ready.
        if (cancelFd_ >= 0 && (fds[1].revents & POLLIN))
            return Fail(MAIL_ERR_INTERRUPTED, "interrupted");
        // Any event counts, POLLERR and POLLHUP included; the read or write that follows reports
        // the actual error.
        if (fds[0].revents)
            return MAIL_OK;
    }
}

// Open - resolve, then try each address with a non-blocking connect.
int MailConnection::Open(const std::string &host, uint16_t port)
{
    // Drops any earlier session and its buffered bytes before a new connect.
    Close();
    host_ = host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list)
        return Fail(MAIL_ERR_RESOLVE, "cannot resolve " + host + ": " + gai_strerror(rc));

    // Sets the result in advance so that, if every socket() call fails, the error is still "cannot
    // connect".
    int result = Fail(MAIL_ERR_CONNECT, "cannot connect to " + host);
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // fd_ must be set before WaitFor, which polls fd_.
        fd_ = fd;
        // A non-blocking connect normally returns EINPROGRESS; the socket becomes writable when
        // the connect finishes.
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
            result = Fail(MAIL_ERR_CONNECT, "cannot connect to " + host + ":" + service + ": " + strerror(errno));
            close(fd);
            fd_ = -1;
            continue;
        }
        StartExchange();
        // Each address gets a full timeout of its own.
        result = WaitFor(true, deadline_);
        if (result == MAIL_OK) {
            int err = 0;
            socklen_t len = sizeof err;
            // SO_ERROR holds the result of the non-blocking connect once the socket is writable.
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) {
                // Commands are small and wait for replies: send them at once.
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                break;
            }
            result = Fail(MAIL_ERR_CONNECT, "cannot connect to " + host + ":" + service + ": " + strerror(err));
        }
        close(fd);
        fd_ = -1;
        // A cancel stops the loop instead of trying the next address.
        if (result == MAIL_ERR_INTERRUPTED)
            break;
    }
    freeaddrinfo(list);
    // Clears the buffer indices whether or not any address connected.
    start_ = end_ = 0;
    return result;
}

// StartTls - handshake on the open socket, then let the caller judge the
// certificate. Bytes already buffered (a server speaking before the
// handshake) are a protocol fault.
int MailConnection::StartTls(const CertificateCheck &check)
{
    if (fd_ < 0)
        return Fail(MAIL_ERR_CONNECTION_LOST, "not connected");
    if (start_ != end_)
        return Fail(MAIL_ERR_PROTOCOL, "server sent data before the TLS handshake");
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        return Fail(MAIL_ERR_TLS, SslErrorText());
    // Refuses protocol versions older than TLS 1.2.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx_);
    // SSL_VERIFY_NONE lets the handshake finish whatever the certificate. The verify result is
    // read afterwards and handed to check, and SSL_set1_host below makes a host-name mismatch part
    // of that result.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(ctx_);
    if (!ssl_)
        return Fail(MAIL_ERR_TLS, SslErrorText());
    // Our own socket BIO: OpenSSL's writes with write(2), which raises
    // SIGPIPE when the server has gone.
    BIO *bio = NewSocketBio(fd_);
    if (!bio)
        return Fail(MAIL_ERR_TLS, SslErrorText());
    SSL_set_bio(ssl_, bio, bio);
    // With partial writes, SSL_write returns after part of the data and Write loops over the rest.
    // A moving write buffer lets a retried SSL_write pass a different buffer address.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!IsAddressLiteral(host_))
        SSL_set_tlsext_host_name(ssl_, host_.c_str());
    SSL_set1_host(ssl_, host_.c_str());

    // The whole handshake shares one deadline.
    StartExchange();
    for (;;) {
        int r = SSL_connect(ssl_);
        if (r == 1)
            break;
        int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return Fail(MAIL_ERR_TLS, "TLS handshake failed: " + SslErrorText());
        // Waits for the socket to become writable on SSL_ERROR_WANT_WRITE, and readable otherwise.
        int w = WaitFor(e == SSL_ERROR_WANT_WRITE, deadline_);
        if (w != MAIL_OK)
            return w;
    }

    ServerCertificate cert;
    // get1 returns a reference that must be released; X509_free below does that.
    X509 *x = SSL_get1_peer_certificate(ssl_);
    if (x) {
        unsigned char *der = nullptr;
        // With *der null, i2d_X509 allocates the encoding and returns its length.
        int n = i2d_X509(x, &der);
        if (n > 0)
            cert.der.assign(reinterpret_cast<char *>(der), size_t(n));
        OPENSSL_free(der);
        cert.subject = NameLine(X509_get_subject_name(x));
        cert.issuer = NameLine(X509_get_issuer_name(x));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLen = 0;
        if (X509_digest(x, EVP_sha256(), md, &mdLen)) {
            static const char hex[] = "0123456789ABCDEF";
            for (unsigned i = 0; i < mdLen; ++i) {
                if (i)
                    cert.fingerprint += ':';
                // The fingerprint is upper-case hex pairs joined by colons; the 32 bytes of
                // SHA-256 give 32 × 2 + 31 = 95 characters.
                cert.fingerprint += hex[md[i] >> 4];
                cert.fingerprint += hex[md[i] & 15];
            }
        }
        X509_free(x);
    }
    long verify = SSL_get_verify_result(ssl_);
    // verified needs both a certificate and a verify result of X509_V_OK.
    cert.verified = x && verify == X509_V_OK;
    cert.status = x ? (verify == X509_V_OK ? "OK" : X509_verify_cert_error_string(verify)) : "no certificate";
    // Without a check function, the certificate is refused.
    if (!check || !check(cert))
        return Fail(MAIL_ERR_TLS, "server certificate refused (" + cert.status + ")");
    return MAIL_OK;
}

// Fill - wait for more bytes and add them to the buffer.
int MailConnection::Fill()
{
    bool received = false;
    return Receive(true, received);
}

// Receive - add the bytes the socket holds to the buffer, making room
// first. Without wait, an empty socket is MAIL_OK with received false.
int MailConnection::Receive(bool wait, bool &received)
{
    received = false;
    // Moves the unread bytes to the front. For example, start 100 and end 300 leave 200 bytes at
    // offsets 0 to 199.
    if (start_ > 0) {
        memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // The buffer is still full after compacting, so it doubles; a single read can then always make
    // progress.
    if (end_ == buf_.size())
        buf_.resize(buf_.size() * 2);
    for (;;) {
        size_t room = buf_.size() - end_;
        bool forWrite = false;
        if (ssl_) {
            int r = SSL_read(ssl_, buf_.data() + end_, int(room));
            if (r > 0) {
                end_ += size_t(r);
                Progress(size_t(r));
                received = true;
                return MAIL_OK;
            }
            int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_ZERO_RETURN)
                return Fail(MAIL_ERR_CONNECTION_LOST, "connection closed by the server");
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return Fail(MAIL_ERR_CONNECTION_LOST, "connection lost: " + SslErrorText());
            // TLS may need to write before it can read, so the wait may be for a writable socket.
            forWrite = e == SSL_ERROR_WANT_WRITE;
        } else {
            ssize_t r = recv(fd_, buf_.data() + end_, room, 0);
            if (r > 0) {
                end_ += size_t(r);
                Progress(size_t(r));
                received = true;
                return MAIL_OK;
            }
            if (r == 0)
                return Fail(MAIL_ERR_CONNECTION_LOST, "connection closed by the server");
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Fail(MAIL_ERR_CONNECTION_LOST, std::string("connection lost: ") + strerror(errno));
        }
        // Without wait, an empty socket returns MAIL_OK with received still false.
        if (!wait)
            return MAIL_OK;
        int w = WaitFor(forWrite, deadline_);
        if (w != MAIL_OK)
            return w;
    }
}

// CheckQuiet - a server must not speak before it is asked: bytes waiting
// here would be taken for the reply to the next command, and every later
// reply would belong to the command before its own.
int MailConnection::CheckQuiet()
{
    if (fd_ < 0)
        return Fail(MAIL_ERR_CONNECTION_LOST, "not connected");
    // The socket is asked only when nothing is buffered, because buffered bytes are out of turn
    // already.
    if (start_ == end_) {
        bool received = false;
        int r = Receive(false, received);
        if (r != MAIL_OK)
            return r;
        if (!received)
            return MAIL_OK;
    }
    std::string shown;
    // Shows at most 60 bytes, with bytes that are not printable ASCII as '.'.
    for (size_t i = start_; i < end_ && shown.size() < kShownBytes; ++i) {
        char c = buf_[i];
        shown += (c >= 0x20 && c < 0x7f) ? c : '.';
    }
    return Fail(MAIL_ERR_PROTOCOL, "the server sent data out of turn: " + shown);
}

// Returns a line with its LF (and CR, if sent). An over-long line is an error when complete is
// null; otherwise its first cap bytes come back with *complete false.
int MailConnection::ReadLine(std::string &line, size_t cap, bool *complete)
{
    line.clear();
    if (fd_ < 0)
        return Fail(MAIL_ERR_CONNECTION_LOST, "not connected");
    size_t scanned = 0;
    for (;;) {
        const char *base = buf_.data() + start_;
        size_t have = end_ - start_;
        // scanned skips the bytes already searched, so each Fill adds only the new bytes to the
        // search.
        const void *lf = memchr(base + scanned, '\n', have - scanned);
        if (lf) {
            size_t n = size_t(static_cast<const char *>(lf) - base) + 1;
            // A line longer than cap is not taken here; because have is then at least n, it falls
            // to the cap case below.
            if (n <= cap) {
                line.assign(base, n);
                start_ += n;
                if (complete)
                    *complete = true;
                return MAIL_OK;
            }
        }
        if (have >= cap) {
            if (!complete)
                return Fail(MAIL_ERR_PROTOCOL, "line from the server too long");
            line.assign(base, cap);
            start_ += cap;
            *complete = false;
            return MAIL_OK;
        }
        // Marks every buffered byte as searched before Fill adds more.
        scanned = have;
        int r = Fill();
        if (r != MAIL_OK)
            return r;
    }
}

int MailConnection::Write(const void *data, size_t size)
{
    if (fd_ < 0)
        return Fail(MAIL_ERR_CONNECTION_LOST, "not connected");
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        // SSL_write takes an int, so each call passes at most 1 GiB.
        size_t chunk = size > (1u << 30) ? (1u << 30) : size;
        if (ssl_) {
            int r = SSL_write(ssl_, p, int(chunk));
            if (r > 0) {
                p += r;
                size -= size_t(r);
                Progress(size_t(r));
                continue;
            }
            int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return Fail(MAIL_ERR_CONNECTION_LOST, "connection lost: " + SslErrorText());
            int w = WaitFor(e == SSL_ERROR_WANT_WRITE, deadline_);
            if (w != MAIL_OK)
                return w;
        } else {
            // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE.
            ssize_t r = send(fd_, p, chunk, MSG_NOSIGNAL);
            if (r > 0) {
                p += r;
                size -= size_t(r);
                Progress(size_t(r));
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // A return of 0, EAGAIN or EWOULDBLOCK waits for the socket to become writable and
            // then tries again.
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return Fail(MAIL_ERR_CONNECTION_LOST, std::string("connection lost: ") + strerror(errno));
            int w = WaitFor(true, deadline_);
            if (w != MAIL_OK)
                return w;
        }
    }
    return MAIL_OK;
}

void MailConnection::Close()
{
    if (ssl_) {
        // The socket BIO attached with SSL_set_bio is freed along with ssl_, before fd_ is closed
        // below.
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    start_ = end_ = 0;
    // A buffer grown by Receive goes back to 64 KB, so one long reply does not keep a large buffer
    // for later sessions.
    if (buf_.size() > kBufferSize)
        buf_.assign(kBufferSize, 0);
}

}  // namespace mailclient
