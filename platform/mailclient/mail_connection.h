// mail_connection.h - one client connection of the mail components: TCP with
// a time-out, implicit TLS or TLS started later (STARTTLS/STLS) with SNI,
// a CR LF line reader with a length cap, and cancellation.
//
// Contract:
//  - Every operation returns 0 or a mailclient error code (mail_errors.h) and
//    keeps a text for it (ErrorText). After any failure other than a TLS
//    certificate refusal the connection is unusable: the caller Closes it.
//  - Every wait (connect, read, write, handshake) ends at the current
//    deadline or when Cancel is called from any thread. Open and StartTls
//    set their own deadline; the caller starts one for each command and its
//    whole reply (StartExchange), so a server that trickles its answer a
//    byte at a time cannot hold the connection past it, or one for a bulk
//    transfer (StartTransfer) that must keep moving.
//  - No write raises SIGPIPE: a peer that closed the connection is a write
//    error, on the plain and on the TLS path.
//  - The server certificate is never checked against a trust store by
//    force: StartTls hands it to the caller's check (with the outcome of the
//    normal verification) and proceeds when the check returns true.
//  - One thread uses a connection; only Cancel may be called from another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace mailclient {

// TLS start modes, numbered as the components' SSL start mode property.
enum : int {
    TLS_AUTOMATIC = 0,  // implicit on ports 465 and 995, else STARTTLS/STLS when offered
    TLS_IMPLICIT = 1,   // TLS from the first byte
    TLS_EXPLICIT = 2,   // STARTTLS/STLS required
    TLS_NONE = 3,       // never TLS
};

// ServerCertificate - what a certificate check sees of the server's certificate.
struct ServerCertificate {
    std::string der;          // the certificate, DER encoded
    std::string subject;      // one-line subject name
    std::string issuer;       // one-line issuer name
    std::string fingerprint;  // SHA-256, upper-case hex pairs joined by ':'
    bool verified = false;    // chain and host name verified against the system's store
    std::string status;       // "OK" or the verification error text
};

class MailConnection {
public:
    using CertificateCheck = std::function<bool(const ServerCertificate &)>;

    MailConnection();
    ~MailConnection();
    MailConnection(const MailConnection &) = delete;
    MailConnection &operator=(const MailConnection &) = delete;

    // SetTimeout - the time-out of StartExchange and StartTransfer, in
    // milliseconds (default 60000).
    void SetTimeout(int ms) { timeoutMs_ = ms; }

    // StartExchange - one deadline, the time-out from now, for every wait
    // until the next Start call: a command and its whole reply.
    void StartExchange();

    // StartTransfer - as StartExchange, but every 64 KB moved since the last
    // deadline earn a new one: a long message may take its time, a stalled
    // or trickling peer may not.
    void StartTransfer();

    // Open - resolve host and connect to the first address that answers.
    int Open(const std::string &host, uint16_t port);

    // StartTls - run the TLS handshake on the open connection (SNI = host of
    // Open unless it is an address literal); check decides on the certificate.
    int StartTls(const CertificateCheck &check);

    // ReadLine - the next line, with its line end, into line. A line longer
    // than cap comes in pieces of cap bytes; *complete tells whether the piece
    // ends the line. Without complete, such a line is MAIL_ERR_PROTOCOL.
    int ReadLine(std::string &line, size_t cap, bool *complete = nullptr);

    // CheckQuiet - before a command: MAIL_OK when nothing has arrived that
    // was not read; MAIL_ERR_PROTOCOL when the server sent bytes out of turn
    // (they stay unread), or the error of a connection the server closed.
    // Never waits.
    int CheckQuiet();

    // Write - send all bytes.
    int Write(const void *data, size_t size);
    int Write(const std::string &text) { return Write(text.data(), text.size()); }

    // Cancel - from any thread: every current and later wait fails with
    // MAIL_ERR_INTERRUPTED until ClearCancel.
    void Cancel();
    void ClearCancel();

    // Close - drop the connection (TLS close notify is not waited for).
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    bool IsTls() const { return ssl_ != nullptr; }
    const std::string &ErrorText() const { return error_; }

private:
    int Fail(int code, std::string text);
    int WaitFor(bool forWrite, int64_t deadline);
    int Fill();
    int Receive(bool wait, bool &received);
    void Progress(size_t bytes);

    int fd_ = -1;
    int cancelFd_ = -1;  // eventfd: readable while cancelled
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    std::string host_;
    int timeoutMs_ = 60000;
    int64_t deadline_ = 0;     // monotonic milliseconds; every wait ends here
    bool renewing_ = false;    // StartTransfer: moved bytes earn new deadlines
    uint64_t moved_ = 0;       // bytes moved since the deadline was set
    std::vector<char> buf_;  // received bytes not yet returned, [start_, end_)
    size_t start_ = 0;
    size_t end_ = 0;
    std::string error_;
};

}  // namespace mailclient
