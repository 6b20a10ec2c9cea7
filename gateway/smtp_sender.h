// smtp_sender.h - SmtpSender, the one wrapper of the SMTP client component
// (platform/mailclient/smtp_component.h) in the gateway.
//
// It sends a whole queue folder of queued mail files (the upload thread) or
// one message object (the test e-mail), keeps the last error reply of the
// server, follows the component's progress lines to tell an observer which
// queued file is being sent and how it ended, and accepts every server
// certificate.
//
// Observer: OnProcessingQueuedFile(name) when the component starts a queued
// file (name: the file name without folder, at most 260 characters), then
// OnQueuedFileDone(name, failed) with that same name once it ended. Both run
// on the caller's thread, inside ProcessQueue.
//
// Results: the setters, ProcessQueue, Interrupt and the sends return the
// component's result code (0 = success, see mail_errors.h); SendMessageStream
// returns -1 when the saved message has no empty line after its headers.
// A sender belongs to the thread that made it; Interrupt may come from any
// thread.
#pragma once

#include "mime/email_message.h"

#include <functional>
#include <memory>
#include <string>

namespace mailclient {
class SmtpComponent;
}

class ISmtpSenderObserver {
public:
    virtual void OnProcessingQueuedFile(const char *name) = 0;
    virtual void OnQueuedFileDone(const char *name, BYTE failed) = 0;

protected:
    ~ISmtpSenderObserver() = default;
};

class ISmtpSender {
public:
    virtual ~ISmtpSender() = default;
    // GetLastServerReply - the kept server error reply, or "".
    virtual const char *GetLastServerReply() = 0;
    // CopyMessageId - put the component's "Message-Id" into the message.
    virtual void CopyMessageId(IEmailMessage *message) = 0;
    // SendMessageStream - save the message into stream (which must be empty
    // and readable) and send it to its To from its From. Throws the HRESULT
    // of a failing write or read.
    virtual int SendMessageStream(IEmailMessage *message, IStream *stream) = 0;
    // SendMessage - SendMessageStream through a new stream in memory.
    virtual int SendMessage(IEmailMessage *message, DWORD initialSize) = 0;
    // GetLastErrorText - the kept server reply after a server refusal (161),
    // else the component's error text, else defaultText.
    virtual std::string GetLastErrorText(const char *defaultText) = 0;
    virtual int SetMailServer(const char *server) = 0;
    virtual int SetMailPort(int port) = 0;
    virtual int SetSSLStartMode(int mode) = 0;
    virtual int SetAuthMechanism(int mechanism) = 0;
    virtual int SetUser(const char *user) = 0;
    virtual int SetPassword(const char *password) = 0;
    // ProcessQueue - send every queued file of folder (see the component).
    virtual int ProcessQueue(const char *folder) = 0;
    // SetIdleWork - work that ProcessQueue calls on the caller's thread for
    // more files when the ones listed are done (see the component); empty
    // for none.
    virtual void SetIdleWork(std::function<bool()> work) = 0;
    // SetSentFileRemover - what removes a sent queued file instead of the
    // component deleting it (see the component); empty for the default.
    virtual void SetSentFileRemover(std::function<bool(const std::string &)> remover) = 0;
    // Interrupt - stop before the next queued file.
    virtual int Interrupt() = 0;
};

class SmtpSender : public ISmtpSender {
public:
    explicit SmtpSender(ISmtpSenderObserver *observer);
    ~SmtpSender() override;
    SmtpSender(const SmtpSender &) = delete;
    SmtpSender &operator=(const SmtpSender &) = delete;

    const char *GetLastServerReply() override { return reply_.c_str(); }
    void CopyMessageId(IEmailMessage *message) override;
    int SendMessageStream(IEmailMessage *message, IStream *stream) override;
    int SendMessage(IEmailMessage *message, DWORD initialSize) override;
    std::string GetLastErrorText(const char *defaultText) override;
    int SetMailServer(const char *server) override;
    int SetMailPort(int port) override;
    int SetSSLStartMode(int mode) override;
    int SetAuthMechanism(int mechanism) override;
    int SetUser(const char *user) override;
    int SetPassword(const char *password) override;
    int ProcessQueue(const char *folder) override;
    void SetIdleWork(std::function<bool()> work) override;
    void SetSentFileRemover(std::function<bool(const std::string &)> remover) override;
    int Interrupt() override;

    // FirePITrail - one progress line of the component (direction 1 server,
    // 2 information); always 0.
    int FirePITrail(int direction, const std::string &text);

private:
    static int Dispatch(void *object, int eventId, int paramCount, void *params[], int lengths[]);

    std::unique_ptr<mailclient::SmtpComponent> component_;
    std::string name_;        // the queued file in progress ("" when none)
    bool haveName_ = false;
    std::string reply_;       // the last 4xx/5xx line of the server
    std::string localError_;  // why the last send was refused here ("" when it was not)
    ISmtpSenderObserver *observer_;
};

// CreateSmtpSender - a new sender (null when out of memory);
// DeleteSmtpSender - delete one (null ignored).
ISmtpSender *CreateSmtpSender(ISmtpSenderObserver *observer);
void DeleteSmtpSender(ISmtpSender *sender);

// SendTestEmail - the test e-mail from the template "testemail.fbt", sent
// from `from` to `to` through the server given. 1 when sent, else 0; the
// outcome in words into result.
BOOL SendTestEmail(const char16_t *from, const char16_t *to, const char16_t *server, BOOL useAuthentication,
                   BOOL secondMechanism, const char16_t *user, const char16_t *password, int port,
                   int sslStartMode, std::u16string &result);
