// pop3maildrop.h - pop3maildrop_c, the small POP3 client of the mail
// gateway over our POP3 component: the download thread fetches the POP3
// mailbox into the sink-drop folder with it, the POP3 page tests settings.
//
// Result codes of every operation (also kept as the last result):
//   0 success, 1 not connected, 2 already connected, 3 invalid parameter,
//   4 file error, 5 message longer than the limit (retrievebounded), -1 a
//   failure whose component code was lost (never reported as success),
//   100 and above the component's own error code.
// geterrortext gives the text of the last result.
//
// Security: with the secure flag of connect set, the session must be
// encrypted: implicit TLS on port 995, STLS on any other port. A server that
// offers no STLS is refused (the password is never sent in clear then).
// Without the flag the session is plain. Every server certificate is
// accepted (the mailbox is the administrator's own server).
//
// retrievemessage writes the message to a temporary file beside the target,
// in bounded blocks, flushes it and renames it into place with its folder
// flushed: a target that exists is complete and durable, and a failed
// retrieve leaves no file.
//
// interrupt ends the connector's current and every later wait at once, from
// any thread: the session is closed without QUIT (its deletions are void)
// and every later call fails with the component's 301.
//
// The first object of the process opens the "pop3" log. One thread uses an
// object at a time; only interrupt may come from another.
#pragma once

#include "platform/core/wintypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mailclient {
class Pop3Component;
}

enum : int {
    kPop3Ok = 0,
    kPop3NotConnected = 1,
    kPop3AlreadyConnected = 2,
    kPop3InvalidParameter = 3,
    kPop3FileError = 4,
    kPop3TooLarge = 5,
    kPop3UnknownFailure = -1,   // a failure whose code was lost ("unknown or generic error")
};

// Ipop3maildrop - the mail-drop interface (index arguments are 0-based).
class Ipop3maildrop {
public:
    virtual ~Ipop3maildrop() = default;
    virtual int deletemessage(int index) = 0;
    virtual int geterrortext(char *buffer, int size) = 0;
    virtual int connect(const char *user, const char *password, const char *server, UINT port, BOOL secure) = 0;
    virtual int disconnect() = 0;
    virtual int getmessagecount(int *count) = 0;
    virtual int retrievemessage(int index, const char *path) = 0;
    // getmessageuid - the server's unique id of the message (UIDL).
    virtual int getmessageuid(int index, std::string &uid) = 0;

    // The operations below have defaults for connectors that cannot do them
    // (test doubles): no interrupt, no size known, no limit kept.
    // interrupt - from any thread: every current and later wait ends.
    virtual void interrupt() {}
    // getmessagesize - the size the server gives for the message (LIST).
    virtual int getmessagesize(int /*index*/, uint64_t & /*size*/) { return kPop3InvalidParameter; }
    // retrievebounded - retrievemessage of a message of at most `limit`
    // bytes; a longer one leaves no file, stays on the server and gives
    // kPop3TooLarge with its whole length in `length`.
    virtual int retrievebounded(int index, const char *path, uint64_t /*limit*/, uint64_t &length)
    {
        length = 0;
        return retrievemessage(index, path);
    }
    // getmessagesender - the From field of the message's header (TOP n 0),
    // unfolded; "" when it has none.
    virtual int getmessagesender(int /*index*/, std::string &sender)
    {
        sender.clear();
        return kPop3InvalidParameter;
    }
};

class pop3maildrop_c : public Ipop3maildrop {
public:
    pop3maildrop_c();
    ~pop3maildrop_c() override;   // disconnects
    pop3maildrop_c(const pop3maildrop_c &) = delete;
    pop3maildrop_c &operator=(const pop3maildrop_c &) = delete;

    int deletemessage(int index) override;
    int geterrortext(char *buffer, int size) override;
    int connect(const char *user, const char *password, const char *server, UINT port, BOOL secure) override;
    int disconnect() override;
    int getmessagecount(int *count) override;
    int retrievemessage(int index, const char *path) override;
    int getmessageuid(int index, std::string &uid) override;
    void interrupt() override;
    int getmessagesize(int index, uint64_t &size) override;
    int retrievebounded(int index, const char *path, uint64_t limit, uint64_t &length) override;
    int getmessagesender(int index, std::string &sender) override;
    // reset - undo the deletions of the session (RSET).
    int reset();

private:
    static int Dispatch(void *object, int eventId, int paramCount, void *params[], int lengths[]);
    int Result(int code);
    int ComponentFailure(const char *what);

    std::unique_ptr<mailclient::Pop3Component> m_component;
    bool m_connected = false;
    int m_lastResult = 0;
};

// CreatePop3MailDrop / DeletePop3MailDrop - make and free a connector.
Ipop3maildrop *CreatePop3MailDrop();
void DeletePop3MailDrop(Ipop3maildrop *drop);
