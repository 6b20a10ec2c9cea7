// mail_component.cpp - events, errors and connection opening shared by the
// SMTP and POP3 components.
#include "platform/mailclient/mail_component.h"

#include <cstdint>

namespace mailclient {

// The dispatcher may be null; then no events go out and the certificate verdict alone decides.
MailComponent::MailComponent(EventDispatcher dispatcher, void *userData, int pitrailEvent, int certificateEvent)
    : dispatcher_(dispatcher), userData_(userData), pitrailEvent_(pitrailEvent), certificateEvent_(certificateEvent)
{
}

void MailComponent::FirePITrail(int direction, const std::string &text)
{
    if (!dispatcher_)
        return;
    // The direction travels as a pointer-sized integer with length 0, and the text as a pointer
    // with its byte length.
    void *params[2] = {reinterpret_cast<void *>(intptr_t(direction)), const_cast<char *>(text.c_str())};
    int lengths[2] = {0, int(text.size())};
    dispatcher_(userData_, pitrailEvent_, 2, params, lengths);
}

bool MailComponent::FireCertificate(const ServerCertificate &cert)
{
    // The fingerprint goes into the progress trail, so that the log shows
    // which certificate a session trusted.
    FirePITrail(PITRAIL_INFO, "Server certificate SHA-256 fingerprint: " + cert.fingerprint + " (" + cert.status + ")");
    // Without a dispatcher, the check against the system's trust store decides.
    if (!dispatcher_)
        return cert.verified;
    // The DER bytes carry no terminator, so only their length in lengths[0] marks their end.
    void *params[5] = {const_cast<char *>(cert.der.data()), const_cast<char *>(cert.subject.c_str()),
                       const_cast<char *>(cert.issuer.c_str()), const_cast<char *>(cert.status.c_str()),
                       reinterpret_cast<void *>(intptr_t(cert.verified ? 1 : 0))};
    int lengths[5] = {int(cert.der.size()), int(cert.subject.size()), int(cert.issuer.size()),
                      int(cert.status.size()), 0};
    dispatcher_(userData_, certificateEvent_, 5, params, lengths);
    // params[4] starts as the trust-store result (1 or 0); the dispatcher may overwrite it with
    // the handler's decision, which is read back here.
    return reinterpret_cast<intptr_t>(params[4]) != 0;
}

int MailComponent::Succeed()
{
    lastCode_ = MAIL_OK;
    lastText_.clear();
    return MAIL_OK;
}

int MailComponent::Fail(int code, std::string text)
{
    lastCode_ = code;
    lastText_ = std::move(text);
    return code;
}

int MailComponent::OpenConnection(const std::string &server, int port, bool implicitTls)
{
    // These checks run before any socket is made, so a bad server or port leaves a readable last
    // error.
    if (server.empty())
        return Fail(MAIL_ERR_INVALID_VALUE, "no mail server set");
    if (port <= 0 || port > 65535)
        return Fail(MAIL_ERR_INVALID_VALUE, "invalid mail port " + std::to_string(port));
    // The port is already known to lie in 1..65535, so it fits in uint16_t.
    int r = connection_.Open(server, uint16_t(port));
    if (r != MAIL_OK)
        return FailFromConnection(r);
    FirePITrail(PITRAIL_INFO, "Connected to " + server + ":" + std::to_string(port) + ".");
    // With implicit TLS the handshake runs straight after the TCP connect, before any protocol
    // line is read.
    if (implicitTls)
        return StartTls();
    return MAIL_OK;
}

int MailComponent::StartTls()
{
    // The lambda captures this, so each certificate decision passes through FireCertificate, which
    // also logs the fingerprint.
    int r = connection_.StartTls([this](const ServerCertificate &cert) { return FireCertificate(cert); });
    if (r != MAIL_OK)
        return FailFromConnection(r);
    return MAIL_OK;
}

}  // namespace mailclient
