// pop3maildrop.cpp - pop3maildrop_c over the POP3 component (contract in
// pop3maildrop.h).
#include "gateway/pop3maildrop.h"

#include "helpers/logging_handler.h"
#include "platform/mailclient/mail_errors.h"
#include "platform/mailclient/pop3_component.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

using mailclient::Pop3Component;

namespace {

// Only this port, with the secure flag set, gets implicit TLS; any other port with the flag set
// gets STLS. 995 is the standard POP3-over-TLS port.
constexpr int kPop3SslPort = 995;
// 5242880 is 5 × 1024 × 1024. It is passed as the last argument of OpenLogW, where it sits beside
// the %csvlimit part of the format.
constexpr DWORD kPop3LogLimit = 5242880;

// Pop3Log - the process's "pop3" log, opened by the first connector.
DWORD *Pop3Log()
{
    // The handle and flag are static, so every connector in the process shares one log.
    static DWORD handle = 0;
    static std::once_flag opened;
    // call_once opens the log exactly once, even when connectors are made on several threads at
    // the same time. Later callers wait for the first one to finish and then get the same handle.
    std::call_once(opened, [] {
        OpenLogW(&handle, u"%source;%csvlogname;%locking;%csvlimit", u"pop3", u"pop3", 1, kPop3LogLimit);
    });
    return &handle;
}

// HeaderField - the first field `name` (lower case) of a header, its
// continuation lines unfolded, without the blanks around it; "" when none.
std::string HeaderField(const std::string &header, const std::string &name)
{
    std::string value;
    bool inField = false;
    size_t at = 0;
    // The header is walked line by line. The last line may have no trailing newline, and then it
    // runs to the end of the text.
    while (at < header.size()) {
        size_t end = header.find('\n', at);
        std::string line = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? header.size() : end + 1;
        // Header lines end in CRLF, so the CR is dropped. Without this the value would end in '\r'
        // and a blank separator line would not look empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line ends the header, so a field of the same name inside the body is never
        // read.
        if (line.empty())
            break;
        bool continued = line[0] == ' ' || line[0] == '\t';
        // Once the field is found, the first line that is not a continuation ends it. Only the
        // first occurrence of the field is returned.
        if (inField && !continued)
            break;
        if (inField) {
            // A continuation line is appended as it is, leading blank included. For example,
            // "From: a" followed by " b@c" becomes " a b@c" and is trimmed to "a b@c".
            value += line;
            continue;
        }
        size_t colon = line.find(':');
        // The first colon must fall exactly at the name's length. For "from" that is position 4,
        // so "From:" passes while "From :" and "Subject:" are skipped before any folding is done.
        if (colon != name.size())
            continue;
        std::string field = line.substr(0, colon);
        for (char &c : field)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;   // ASCII folding, whatever the locale
        if (field == name) {
            inField = true;
            value = line.substr(colon + 1);
        }
    }
    // If the value is empty or only blanks, first is npos and "" is returned.
    size_t first = value.find_first_not_of(" \t");
    size_t last = value.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

}  // namespace

// The component is given Dispatch as its event callback, with this object as the callback's
// context. Pop3Log is called here so the log is open before any operation writes to it.
pop3maildrop_c::pop3maildrop_c() : m_component(std::make_unique<Pop3Component>(&Dispatch, this)) { Pop3Log(); }

// Disconnecting on destruction sends nothing when no session is open. A failed Disconnect is only
// logged, because the destructor ignores its code.
pop3maildrop_c::~pop3maildrop_c() { disconnect(); }

/*
 * Dispatch - the component's events: only the certificate event is
 * answered, and it accepts every certificate.
 */
int pop3maildrop_c::Dispatch(void *, int eventId, int paramCount, void *params[], int[])
{
    // The paramCount check keeps the write inside the component's parameter array.
    if (eventId == mailclient::POPS_EVENT_SSL_SERVER_AUTHENTICATION && paramCount >= 5)
        params[4] = reinterpret_cast<void *>(intptr_t(1));
    return 0;
}

// Every return goes through here, so each operation both reports its code and leaves it for
// geterrortext.
int pop3maildrop_c::Result(int code) { return m_lastResult = code; }

/*
 * ComponentFailure - log the component's failure and keep its code. It is
 * called only after a call failed, so a code of 0 (a later call to the
 * component cleared it) is still a failure, never a success: a retrieve
 * taken for done would have its message deleted on the server unfetched.
 */
int pop3maildrop_c::ComponentFailure(const char *what)
{
    int code = m_component->GetLastErrorCode();
    if (code == mailclient::MAIL_OK)
        code = kPop3UnknownFailure;
    // The log line carries the code that is kept, together with the component's own text.
    LogErrorA(Pop3Log(), "%s, err: [%d] %s", what, code, m_component->GetLastError().c_str());
    return Result(code);
}

int pop3maildrop_c::connect(const char *user, const char *password, const char *server, UINT port, BOOL secure)
{
    // The arguments are checked before the component is touched, so a bad call changes no
    // settings.
    if (!user || !password || !server)
        return Result(kPop3InvalidParameter);
    // A second connect is refused, and the open session and its settings stay as they are.
    if (m_connected)
        return Result(kPop3AlreadyConnected);
    if (m_component->SetText(mailclient::POPS_PROP_USER, user) != 0)
        return ComponentFailure(("failed to SetUser(" + std::string(user) + ")").c_str());
    if (m_component->SetText(mailclient::POPS_PROP_PASSWORD, password) != 0)
        return ComponentFailure("failed to SetPassword()");
    if (m_component->SetText(mailclient::POPS_PROP_MAIL_SERVER, server) != 0)
        return ComponentFailure(("failed to SetMailServer(" + std::string(server) + ")").c_str());
    // Only the low 16 bits are used. For example, 65646 (65536 + 110) becomes 110. The choice of
    // TLS mode below also uses this masked value.
    UINT mailPort = port & 0xFFFF;
    if (m_component->SetNumber(mailclient::POPS_PROP_MAIL_PORT, mailPort) != 0)
        return ComponentFailure(("failed to SetMailPort(" + std::to_string(mailPort) + ")").c_str());
    /*
     * A secure connection is required, never merely tried: the component's
     * automatic mode would log in in clear when the server offers no STLS.
     */
    int mode = !secure ? mailclient::TLS_NONE
                       : (mailPort == kPop3SslPort ? mailclient::TLS_IMPLICIT : mailclient::TLS_EXPLICIT);
    // Traced: secure on port 995 gives TLS_IMPLICIT, secure on port 110 gives TLS_EXPLICIT, and
    // not secure on any port gives TLS_NONE.
    if (m_component->SetNumber(mailclient::POPS_PROP_SSL_START_MODE, mode) != 0)
        return ComponentFailure(!secure ? "failed to SetSSLStartMode(SSL_NONE)" : "failed to SetSSLStartMode");
    // After a failed Connect, m_connected stays false, so a later connect is not refused as
    // already connected.
    if (m_component->Connect() != 0)
        return ComponentFailure("failed to Connect to server");
    m_connected = true;
    return Result(kPop3Ok);
}

int pop3maildrop_c::disconnect()
{
    if (!m_connected)
        return Result(kPop3Ok);
    // The flag is cleared before Disconnect. Even when Disconnect fails, the object counts as
    // disconnected and can connect again.
    m_connected = false;
    if (m_component->Disconnect() != 0)
        return ComponentFailure("failed to Disconnect from server");
    return Result(kPop3Ok);
}

int pop3maildrop_c::getmessagecount(int *count)
{
    if (!count)
        return Result(kPop3InvalidParameter);
    if (!m_connected)
        return Result(kPop3NotConnected);
    *count = static_cast<int>(m_component->GetNumber(mailclient::POPS_PROP_MESSAGE_COUNT));
    return Result(kPop3Ok);
}

int pop3maildrop_c::retrievemessage(int index, const char *path)
{
    uint64_t length = 0;
    // A limit of 0 means no limit. The length that retrievebounded reports is not used here.
    return retrievebounded(index, path, 0, length);
}

// retrievebounded - the component keeps the limit (0: none) and drops a
// longer message whole, reading it to its end so that the session goes on.
int pop3maildrop_c::retrievebounded(int index, const char *path, uint64_t limit, uint64_t &length)
{
    // The length is cleared first, so every path except the too-large one reports 0.
    length = 0;
    // The limit is handed to the component as int64_t. Anything above INT64_MAX would turn
    // negative, so it is refused.
    if (index < 0 || !path || !*path || limit > uint64_t(INT64_MAX))
        return Result(kPop3InvalidParameter);
    if (!m_connected)
        return Result(kPop3NotConnected);
    LogInfoA(Pop3Log(), "Retrieving mail [%u] from server...", static_cast<unsigned>(index));
    // The interface counts from 0 and POP3 message numbers count from 1. Index 0 is message 1.
    if (m_component->SetNumber(mailclient::POPS_PROP_MESSAGE_NUMBER, index + 1) != 0)
        return ComponentFailure(("failed to SetMessageNumber(" + std::to_string(index + 1) + ")").c_str());
    LogInfoA(Pop3Log(), "Saving mail to file [%s]...", path);
    if (m_component->SetText(mailclient::POPS_PROP_LOCAL_FILE, path) != 0)
        return ComponentFailure("failed to SetLocalFile");
    // The limit is set on every call, so a limit from an earlier call never applies to this one.
    // Passing 0 clears it.
    if (m_component->SetNumber(mailclient::POPS_PROP_MAX_MESSAGE_SIZE, int64_t(limit)) != 0)
        return ComponentFailure("failed to SetMaxMessageSize");
    // LocalFile stays set: clearing it would clear the component's last
    // error, and with it the code and text of a failed retrieve.
    int r = m_component->Retrieve();
    if (r == mailclient::MAIL_ERR_TOO_LARGE) {
        // In the too-large case, the length reported is the message size that the component holds.
        length = uint64_t(m_component->GetNumber(mailclient::POPS_PROP_MESSAGE_SIZE));
        LogErrorA(Pop3Log(), "message [%d] of %llu bytes is longer than the limit of %llu bytes: not kept", index,
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(limit));
        return Result(kPop3TooLarge);
    }
    if (r != 0) {
        // A file failure gets its own code, 4, and only its text goes to the log. geterrortext
        // then gives "file error", not the component's text.
        if (r == mailclient::MAIL_ERR_FILE) {
            LogErrorA(Pop3Log(), "failed to create file [%s]: %s", path, m_component->GetLastError().c_str());
            return Result(kPop3FileError);
        }
        return ComponentFailure(("failed to Retrieve(" + std::to_string(index + 1) + ") mail").c_str());
    }
    LogInfoA(Pop3Log(), "Retrieving message [%d] << OK!", index);
    return Result(kPop3Ok);
}

int pop3maildrop_c::getmessageuid(int index, std::string &uid)
{
    uid.clear();
    if (index < 0)
        return Result(kPop3InvalidParameter);
    if (!m_connected)
        return Result(kPop3NotConnected);
    // The || short-circuits, so Uidl runs only after the message number was set. Either failure
    // gives the same log text.
    if (m_component->SetNumber(mailclient::POPS_PROP_MESSAGE_NUMBER, index + 1) != 0 || m_component->Uidl() != 0)
        return ComponentFailure(("failed to get the unique id of message " + std::to_string(index + 1)).c_str());
    uid = m_component->GetText(mailclient::POPS_PROP_MESSAGE_UID);
    return Result(kPop3Ok);
}

// This takes no lock and does not check m_connected. The call goes straight to the component,
// which is what lets another thread make it while this object's thread is blocked in a wait.
void pop3maildrop_c::interrupt() { m_component->Interrupt(); }

int pop3maildrop_c::getmessagesize(int index, uint64_t &size)
{
    size = 0;
    if (index < 0)
        return Result(kPop3InvalidParameter);
    if (!m_connected)
        return Result(kPop3NotConnected);
    // LIST for this one message fills the message-size property that is read next.
    if (m_component->SetNumber(mailclient::POPS_PROP_MESSAGE_NUMBER, index + 1) != 0 || m_component->List() != 0)
        return ComponentFailure(("failed to get the size of message " + std::to_string(index + 1)).c_str());
    size = uint64_t(m_component->GetNumber(mailclient::POPS_PROP_MESSAGE_SIZE));
    return Result(kPop3Ok);
}

int pop3maildrop_c::getmessagesender(int index, std::string &sender)
{
    sender.clear();
    if (index < 0)
        return Result(kPop3InvalidParameter);
    if (!m_connected)
        return Result(kPop3NotConnected);
    if (m_component->SetNumber(mailclient::POPS_PROP_MESSAGE_NUMBER, index + 1) != 0 ||
        m_component->RetrieveHeaders() != 0)
        return ComponentFailure(("failed to get the header of message " + std::to_string(index + 1)).c_str());
    // HeaderField folds the header's field names to lower case but compares them with the name
    // exactly as given, so the name must be passed in lower case.
    sender = HeaderField(m_component->GetText(mailclient::POPS_PROP_MESSAGE_HEADERS), "from");
    return Result(kPop3Ok);
}

int pop3maildrop_c::deletemessage(int index)
{
    if (index < 0)
        return Result(kPop3InvalidParameter);
    if (!m_connected)
        return Result(kPop3NotConnected);
    LogInfoA(Pop3Log(), "Deleting message [%u] >>", static_cast<unsigned>(index));
    if (m_component->SetNumber(mailclient::POPS_PROP_MESSAGE_NUMBER, index + 1) != 0 || m_component->Delete() != 0)
        return ComponentFailure(("failed to Delete(" + std::to_string(index + 1) + ") mail").c_str());
    LogInfoA(Pop3Log(), "Deleting message [%d] << OK!", index);
    return Result(kPop3Ok);
}

// Unlike the other operations, reset does not check m_connected. The outcome is whatever the
// component's Reset returns.
int pop3maildrop_c::reset()
{
    LogInfoA(Pop3Log(), "Reseting server >>");
    if (m_component->Reset() != 0)
        return ComponentFailure("failed to Reset() server");
    LogInfoA(Pop3Log(), "Reseting server << OK!");
    return Result(kPop3Ok);
}

int pop3maildrop_c::geterrortext(char *buffer, int size)
{
    // At least one byte is needed for the terminator. This return does not go through Result, so
    // the last result is kept.
    if (!buffer || size < 1)
        return kPop3InvalidParameter;
    std::string text;
    switch (m_lastResult) {
    case kPop3Ok: text = "no error"; break;
    case kPop3NotConnected: text = "not connected to server"; break;
    case kPop3AlreadyConnected: text = "already connected"; break;
    case kPop3InvalidParameter: text = "invalid paramater"; break;
    case kPop3FileError: text = "file error"; break;
    case kPop3TooLarge: text = "message longer than the limit"; break;
    // Codes of 100 and above are the component's own, so its text is used. kPop3UnknownFailure and
    // any other code get the generic text.
    default: text = m_lastResult >= 100 ? m_component->GetLastError() : "unknown or generic error"; break;
    }
    // At most size − 1 bytes are copied and the text is always terminated. With size 8 and a
    // 20-character text, 7 characters are copied. With size 1 the buffer holds "".
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return kPop3Ok;
}

// Connectors made here are freed with DeletePop3MailDrop, so allocation and release happen in this
// same file.
Ipop3maildrop *CreatePop3MailDrop() { return new pop3maildrop_c(); }

void DeletePop3MailDrop(Ipop3maildrop *drop) { delete drop; }
