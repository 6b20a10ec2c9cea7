// mail_component.h - what the SMTP and POP3 components share: the event
// dispatcher, the progress line and certificate events, the last error, and
// opening a connection with implicit TLS.
//
// Events go to the dispatcher given at creation, with the user data as its
// object, synchronously on the calling thread:
//  - progress line (PITrail): params (direction: number, text: text);
//    direction 0 = command sent (secrets masked), 1 = server line,
//    2 = information line of the component.
//  - server certificate: params (certificate DER: text, subject: text,
//    issuer: text, status: text, accept: number). The fifth field starts as 1
//    when the certificate verified against the system's trust store, else 0;
//    the dispatcher writes the handler's decision back into params[4], and the
//    handshake goes on only when it is non-zero.
#pragma once

#include "platform/mailclient/mail_connection.h"
#include "platform/mailclient/mail_errors.h"

#include <string>

namespace mailclient {

class MailComponent {
public:
    virtual ~MailComponent() = default;
    MailComponent(const MailComponent &) = delete;
    MailComponent &operator=(const MailComponent &) = delete;

    // GetLastErrorCode, GetLastError - the result of the last failing call
    // (0 and "" after a success).
    int GetLastErrorCode() const { return lastCode_; }
    const std::string &GetLastError() const { return lastText_; }

    // SetTimeout - in milliseconds, the time a command and its whole reply
    // may take (a message being sent or retrieved: each 64 KB of it).
    void SetTimeout(int ms) { connection_.SetTimeout(ms); }

protected:
    MailComponent(EventDispatcher dispatcher, void *userData, int pitrailEvent, int certificateEvent);

    // FirePITrail - one progress line to the dispatcher.
    void FirePITrail(int direction, const std::string &text);

    // Succeed, Fail - set the last error and return the code.
    int Succeed();
    int Fail(int code, std::string text);
    int FailFromConnection(int code) { return Fail(code, connection_.ErrorText()); }

    // OpenConnection - connect to server:port and, when implicit, run TLS.
    int OpenConnection(const std::string &server, int port, bool implicitTls);

    // StartTls - the TLS handshake, certificate through the event.
    int StartTls();

    MailConnection connection_;

private:
    bool FireCertificate(const ServerCertificate &cert);

    EventDispatcher dispatcher_;
    void *userData_;
    int pitrailEvent_;
    int certificateEvent_;
    int lastCode_ = 0;
    std::string lastText_;
};

}  // namespace mailclient
