// smtp_sender.cpp - SmtpSender: the SMTP component with the gateway's
// bookkeeping of progress lines and server replies (see smtp_sender.h).
#include "gateway/smtp_sender.h"

#include "mime/body_stream.h"
#include "platform/core/paths.h"
#include "platform/mailclient/smtp_component.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"

#include <cstdint>
#include <new>

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

namespace {

constexpr size_t kMaxNameLength = 260;
constexpr size_t kMaxReplyLength = 600;

// ReadWholeStream - the stream's bytes from its start; throws the HRESULT of
// a failing seek or read.
std::string ReadWholeStream(IStream *stream)
{
    LARGE_INTEGER zero{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        throw hr;
    std::string text;
    char buffer[65536];
    for (;;) {
        ULONG done = 0;
        hr = stream->Read(buffer, sizeof buffer, &done);
        if (FAILED(hr))
            throw hr;
        if (done == 0)
            return text;
        text.append(buffer, done);
    }
}

bool HasControlCharacter(const WCHAR *text)
{
    for (; text && *text; ++text)
        if (*text < 0x20 || *text == 0x7F)
            return true;
    return false;
}

}  // namespace

SmtpSender::SmtpSender(ISmtpSenderObserver *observer)
    : component_(std::make_unique<mailclient::SmtpComponent>(&SmtpSender::Dispatch, this)), observer_(observer)
{
}

SmtpSender::~SmtpSender() = default;

/*
 * Dispatch - the component's events: the progress line (5) and the
 * certificate check (6), which accepts every certificate.
 */
int SmtpSender::Dispatch(void *object, int eventId, int paramCount, void *params[], int lengths[])
{
    auto *self = static_cast<SmtpSender *>(object);
    if (eventId == mailclient::SMTPS_EVENT_PITRAIL && paramCount >= 2) {
        int direction = int(reinterpret_cast<intptr_t>(params[0]));
        std::string text(static_cast<const char *>(params[1]), size_t(lengths[1]));
        return self->FirePITrail(direction, text);
    }
    if (eventId == mailclient::SMTPS_EVENT_SSL_SERVER_AUTHENTICATION && paramCount >= 5) {
        params[4] = reinterpret_cast<void *>(intptr_t(1));
        return 0;
    }
    return 0;
}

/*
 * FirePITrail - information lines name the queued file in progress and its
 * end; server lines of 4xx and 5xx are kept as the last server reply.
 */
int SmtpSender::FirePITrail(int direction, const std::string &text)
{
    static const size_t prefixLength = sizeof mailclient::kSmtpProcessingFile - 1;
    if (direction == mailclient::PITRAIL_INFO) {
        if (text.compare(0, prefixLength, mailclient::kSmtpProcessingFile) == 0) {
            reply_.clear();
            name_ = text.substr(prefixLength, kMaxNameLength);
            haveName_ = true;
            if (observer_)
                observer_->OnProcessingQueuedFile(name_.c_str());
        } else if (text == mailclient::kSmtpFileSent || text == mailclient::kSmtpFileFailed) {
            if (haveName_) {
                std::string name;
                name.swap(name_);
                haveName_ = false;
                if (observer_)
                    observer_->OnQueuedFileDone(name.c_str(), text == mailclient::kSmtpFileFailed ? 1 : 0);
            }
        } else if (text == mailclient::kSmtpConnecting) {
            name_.clear();
            haveName_ = false;
            reply_.clear();
        }
    } else if (direction == mailclient::PITRAIL_SERVER) {
        if (!text.empty() && (text[0] == '5' || text[0] == '4'))
            reply_ = text.substr(0, kMaxReplyLength);
    }
    return 0;
}

std::string SmtpSender::GetLastErrorText(const char *defaultText)
{
    if (!localError_.empty())
        return localError_;
    std::string text = component_->GetLastErrorCode() == mailclient::MAIL_ERR_SMTP_SERVER ? reply_
                                                                                          : component_->GetLastError();
    if (text.empty())
        return defaultText ? defaultText : "";
    return text;
}

/*
 * CopyMessageId - have the component generate its headers and copy the
 * last "Message-Id" among them into the message.
 */
void SmtpSender::CopyMessageId(IEmailMessage *message)
{
    component_->SetText(mailclient::SMTPS_PROP_OTHER_HEADERS, "");
    component_->GetText(mailclient::SMTPS_PROP_MESSAGE_HEADERS_STRING);
    int count = int(component_->GetNumber(mailclient::SMTPS_PROP_MESSAGE_HEADER_COUNT));
    for (int i = count - 1; i >= 0; --i) {
        if (component_->GetText(mailclient::SMTPS_PROP_MESSAGE_HEADER_FIELD, i) == "Message-Id") {
            std::string value = component_->GetText(mailclient::SMTPS_PROP_MESSAGE_HEADER_VALUE, i);
            message->SetHeaderA("Message-Id", value.c_str());
            return;
        }
    }
}

/*
 * SendMessageStream - the message as its Save writes it, cut at its first
 * empty line into headers and body. Save has stuffed the dots already, so
 * the component is told not to stuff them again.
 */
int SmtpSender::SendMessageStream(IEmailMessage *message, IStream *stream)
{
    localError_.clear();
    CopyMessageId(message);
    const WCHAR *to = message->GetTo();
    const WCHAR *from = message->GetFrom();
    // A control character in either list could change the envelope once the
    // addresses are taken out of it: such a message is not sent.
    if (HasControlCharacter(to) || HasControlCharacter(from)) {
        localError_ = "unsafe address in From or To";
        return mailclient::MAIL_ERR_INVALID_VALUE;
    }
    component_->SetText(mailclient::SMTPS_PROP_SEND_TO, Utf16ToUtf8(to ? to : u""));
    component_->SetText(mailclient::SMTPS_PROP_FROM, Utf16ToUtf8(from ? from : u""));

    HRESULT hr = message->Save(stream);
    if (FAILED(hr))
        throw hr;
    std::string text = ReadWholeStream(stream);
    size_t cut = text.find("\r\n\r\n");
    if (cut == std::string::npos)
        return -1;
    component_->SetText(mailclient::SMTPS_PROP_MESSAGE_HEADERS, text.substr(0, cut));
    component_->SetText(mailclient::SMTPS_PROP_MESSAGE_TEXT, text.substr(cut + 4));
    component_->SetNumber(mailclient::SMTPS_PROP_MESSAGE_STUFFED, 1);
    return component_->Send();
}

int SmtpSender::SendMessage(IEmailMessage *message, DWORD initialSize)
{
    (void)initialSize;  // the stream grows as needed
    auto store = std::make_shared<CBodyStore>(velt::platform::ProgramFolder() + "/temp");
    IStream *stream = CBodyStore::CreateBody(store);
    if (!stream)
        throw E_OUTOFMEMORY;
    try {
        int r = SendMessageStream(message, stream);
        stream->Release();
        return r;
    } catch (...) {
        stream->Release();
        throw;
    }
}

int SmtpSender::SetMailServer(const char *server)
{
    return component_->SetText(mailclient::SMTPS_PROP_MAIL_SERVER, server ? server : "");
}
int SmtpSender::SetMailPort(int port) { return component_->SetNumber(mailclient::SMTPS_PROP_MAIL_PORT, port); }
int SmtpSender::SetSSLStartMode(int mode) { return component_->SetNumber(mailclient::SMTPS_PROP_SSL_START_MODE, mode); }
int SmtpSender::SetAuthMechanism(int mechanism)
{
    return component_->SetNumber(mailclient::SMTPS_PROP_AUTH_MECHANISM, mechanism);
}
int SmtpSender::SetUser(const char *user) { return component_->SetText(mailclient::SMTPS_PROP_USER, user ? user : ""); }
int SmtpSender::SetPassword(const char *password)
{
    return component_->SetText(mailclient::SMTPS_PROP_PASSWORD, password ? password : "");
}
int SmtpSender::ProcessQueue(const char *folder)
{
    localError_.clear();
    return component_->ProcessQueue(folder ? folder : "");
}
void SmtpSender::SetIdleWork(std::function<bool()> work) { component_->SetIdleWork(std::move(work)); }
void SmtpSender::SetSentFileRemover(std::function<bool(const std::string &)> remover)
{
    component_->SetSentFileRemover(std::move(remover));
}
int SmtpSender::Interrupt()
{
    component_->Interrupt();
    return 0;
}

ISmtpSender *CreateSmtpSender(ISmtpSenderObserver *observer) { return new (std::nothrow) SmtpSender(observer); }

void DeleteSmtpSender(ISmtpSender *sender) { delete sender; }
