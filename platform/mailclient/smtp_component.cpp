// smtp_component.cpp - the SMTP client component.
#include "platform/mailclient/smtp_component.h"

#include "platform/mailclient/envelope.h"
#include "platform/mailclient/queued_file.h"
#include "platform/mailclient/sasl.h"
#include "platform/files/shared_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <openssl/rand.h>

namespace mailclient {

namespace {

constexpr size_t kReplyLineCap = 4096;
constexpr int kReplyLineLimit = 200;

bool IsPositive(int code) { return code >= 200 && code < 300; }

std::string Upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

bool EndsWithQueued(const std::string &name)
{
    static const std::string ext = ".QUEUED";
    return name.size() > ext.size() && Upper(name.substr(name.size() - ext.size())) == ext;
}

// ListQueued - the queued files of folder not in seen, in name order, added
// to seen; false when the folder cannot be read.
bool ListQueued(const std::string &folder, std::set<std::string> &seen, std::vector<std::string> &names)
{
    names.clear();
    DIR *dir = velt::platform::EntryListing(folder);
    if (!dir)
        return false;
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (EndsWithQueued(name) && seen.insert(name).second)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// LocalHostName - the name given in EHLO: the host name when it is a plain
// DNS name, else "localhost".
std::string LocalHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    for (const char *p = name; *p; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return "localhost";
    }
    return name;
}

// HasWord - true when the space-separated list holds word.
bool HasWord(const std::string &list, const std::string &word)
{
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(pos, end - pos, word) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

// StuffedData - text with bare LF made CR LF and, unless the text is
// stuffed already, lines starting with "." doubled, ending in CR LF "." CR LF.
std::string StuffedData(const std::string &text, bool stuffed = false)
{
    std::string out;
    out.reserve(text.size() + text.size() / 50 + 8);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (lineStart && c == '.' && !stuffed)
            out += '.';
        lineStart = false;
        if (c == '\n') {
            if (out.empty() || out.back() != '\r')
                out += '\r';
            lineStart = true;
        }
        out += c;
    }
    if (!lineStart)
        out += "\r\n";
    out += ".\r\n";
    return out;
}

// HasLoneDot - true when a line of text is a lone "." (which would end the
// data early).
bool HasLoneDot(const std::string &text)
{
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        size_t len = end - pos;
        if (len > 0 && text[pos + len - 1] == '\r')
            --len;
        if (len == 1 && text[pos] == '.')
            return true;
        pos = end + 1;
    }
    return false;
}

// CallerScope - records the thread that runs a call for its duration, so
// Interrupt can tell an event handler of the call from another thread.
class CallerScope {
public:
    explicit CallerScope(std::atomic<std::thread::id> &caller) : caller_(caller) { caller_ = std::this_thread::get_id(); }
    ~CallerScope() { caller_ = std::thread::id(); }
    CallerScope(const CallerScope &) = delete;
    CallerScope &operator=(const CallerScope &) = delete;

private:
    std::atomic<std::thread::id> &caller_;
};

}  // namespace

SmtpComponent::SmtpComponent(EventDispatcher dispatcher, void *userData)
    : MailComponent(dispatcher, userData, SMTPS_EVENT_PITRAIL, SMTPS_EVENT_SSL_SERVER_AUTHENTICATION)
{
}

SmtpComponent::~SmtpComponent() = default;

int SmtpComponent::SetText(int id, const std::string &value)
{
    switch (id) {
    case SMTPS_PROP_FROM: from_ = value; break;
    case SMTPS_PROP_MAIL_SERVER: server_ = value; break;
    case SMTPS_PROP_OTHER_HEADERS: otherHeaders_ = value; break;
    case SMTPS_PROP_MESSAGE_TEXT: messageText_ = value; break;
    case SMTPS_PROP_MESSAGE_HEADERS: messageHeaders_ = value; break;
    case SMTPS_PROP_PASSWORD: password_ = value; break;
    case SMTPS_PROP_SEND_TO: sendTo_ = value; break;
    case SMTPS_PROP_USER: user_ = value; break;
    default: return Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " cannot be set as text");
    }
    return Succeed();
}

int SmtpComponent::SetNumber(int id, int64_t value)
{
    switch (id) {
    case SMTPS_PROP_AUTH_MECHANISM:
        if (value != SMTPS_AUTH_USER_PASSWORD && value != SMTPS_AUTH_CRAM_MD5)
            return Fail(MAIL_ERR_INVALID_VALUE, "unsupported authentication mechanism " + std::to_string(value));
        authMechanism_ = int(value);
        break;
    case SMTPS_PROP_MAIL_PORT:
        if (value < 1 || value > 65535)
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid mail port " + std::to_string(value));
        port_ = int(value);
        break;
    case SMTPS_PROP_SSL_START_MODE:
        if (value < TLS_AUTOMATIC || value > TLS_NONE)
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid SSL start mode " + std::to_string(value));
        sslStartMode_ = int(value);
        break;
    case SMTPS_PROP_MESSAGE_STUFFED: messageStuffed_ = value != 0; break;
    default: return Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " cannot be set as a number");
    }
    return Succeed();
}

std::string SmtpComponent::GetText(int id, int index)
{
    switch (id) {
    case SMTPS_PROP_FROM: return from_;
    case SMTPS_PROP_MAIL_SERVER: return server_;
    case SMTPS_PROP_OTHER_HEADERS: return otherHeaders_;
    case SMTPS_PROP_MESSAGE_TEXT: return messageText_;
    case SMTPS_PROP_MESSAGE_HEADERS: return messageHeaders_;
    case SMTPS_PROP_SEND_TO: return sendTo_;
    case SMTPS_PROP_USER: return user_;
    case SMTPS_PROP_PASSWORD: return password_;
    case SMTPS_PROP_MESSAGE_HEADER_FIELD:
    case SMTPS_PROP_MESSAGE_HEADER_VALUE:
        if (index < 0 || size_t(index) >= generated_.size()) {
            Fail(MAIL_ERR_INVALID_VALUE, "header index out of range");
            return {};
        }
        return id == SMTPS_PROP_MESSAGE_HEADER_FIELD ? generated_[size_t(index)].first : generated_[size_t(index)].second;
    case SMTPS_PROP_MESSAGE_HEADERS_STRING: {
        GenerateHeaders();
        std::string block;
        for (const auto &h : generated_)
            block += h.first + ": " + h.second + "\r\n";
        return block;
    }
    default:
        Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " is not a text");
        return {};
    }
}

int64_t SmtpComponent::GetNumber(int id)
{
    switch (id) {
    case SMTPS_PROP_AUTH_MECHANISM: return authMechanism_;
    case SMTPS_PROP_MAIL_PORT: return port_;
    case SMTPS_PROP_SSL_START_MODE: return sslStartMode_;
    case SMTPS_PROP_MESSAGE_STUFFED: return messageStuffed_ ? 1 : 0;
    case SMTPS_PROP_MESSAGE_HEADER_COUNT: return int64_t(generated_.size());
    default: Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " is not a number"); return 0;
    }
}

// GenerateHeaders - the headers the component would give a message: From,
// To, Date, a fresh Message-Id, then the lines of OtherHeaders.
void SmtpComponent::GenerateHeaders()
{
    generated_.clear();
    if (!from_.empty())
        generated_.emplace_back("From", from_);
    if (!sendTo_.empty())
        generated_.emplace_back("To", sendTo_);
    char date[64];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &local);
    generated_.emplace_back("Date", date);
    unsigned char random[8] = {};
    RAND_bytes(random, sizeof random);
    std::string id = "<";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char b : random) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    id += "." + std::to_string(now) + "@" + LocalHostName() + ">";
    generated_.emplace_back("Message-Id", id);
    size_t pos = 0;
    while (pos < otherHeaders_.size()) {
        size_t end = otherHeaders_.find('\n', pos);
        if (end == std::string::npos)
            end = otherHeaders_.size();
        std::string line = otherHeaders_.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            size_t v = line.find_first_not_of(" \t", colon + 1);
            generated_.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
        }
        pos = end + 1;
    }
}

int SmtpComponent::Do(int method, const std::vector<std::string> &args)
{
    switch (method) {
    case SMTPS_METHOD_INTERRUPT: Interrupt(); return Succeed();
    case SMTPS_METHOD_PROCESS_QUEUE:
        if (args.size() != 1)
            return Fail(MAIL_ERR_INVALID_VALUE, "ProcessQueue takes the queue folder");
        return ProcessQueue(args[0]);
    case SMTPS_METHOD_SEND: return Send();
    default: return Fail(MAIL_ERR_INVALID_VALUE, "unknown method " + std::to_string(method));
    }
}

void SmtpComponent::Interrupt()
{
    interrupted_ = true;
    // From the calling thread itself (an event handler) the file in progress
    // is finished; from another thread the current wait ends now.
    std::thread::id caller = caller_.load();
    if (caller != std::thread::id() && caller != std::this_thread::get_id())
        connection_.Cancel();
}

// ReadReply - one reply, every line to the trail; MAIL_OK or an I/O error.
// expect lists the first digits of the replies the command waits for
// besides a refusal (4xx, 5xx): any other reply is out of step with the
// command - an answer to something else - and ends the session.
int SmtpComponent::ReadReply(Reply &reply, const char *expect)
{
    reply = Reply();
    for (int n = 0; n < kReplyLineLimit; ++n) {
        std::string line;
        int r = connection_.ReadLine(line, kReplyLineCap);
        if (r != MAIL_OK)
            return FailFromConnection(r);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        FirePITrail(PITRAIL_SERVER, line);
        if (line.size() < 3 || !isdigit((unsigned char)line[0]) || !isdigit((unsigned char)line[1]) ||
            !isdigit((unsigned char)line[2]) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return Fail(MAIL_ERR_PROTOCOL, "malformed reply from the server: " + line);
        int code = std::stoi(line.substr(0, 3));
        if (n > 0 && code != reply.code)
            return Fail(MAIL_ERR_PROTOCOL, "inconsistent reply from the server: " + line);
        reply.code = code;
        if (!reply.text.empty())
            reply.text += "\r\n";
        reply.text += line;
        if (line.size() == 3 || line[3] == ' ')
            return CheckInStep(reply, expect);
    }
    return Fail(MAIL_ERR_PROTOCOL, "reply from the server too long");
}

// CheckInStep - MAIL_OK when the reply's first digit is in expect or it is
// a refusal, else MAIL_ERR_PROTOCOL.
int SmtpComponent::CheckInStep(const Reply &reply, const char *expect)
{
    char first = char('0' + reply.code / 100);
    if (first == '4' || first == '5' || strchr(expect, first))
        return MAIL_OK;
    return Fail(MAIL_ERR_PROTOCOL, "reply out of step with the command: " + reply.text);
}

// Command - send one command line (CR LF added) and read its reply, all
// under one deadline; expect as for ReadReply. Bytes the server sent before
// it was asked end the session: they would be read as this command's reply.
// shown replaces the line in the trail when it carries a secret.
int SmtpComponent::Command(const std::string &line, const char *expect, Reply &reply, const std::string &shown)
{
    int r = connection_.CheckQuiet();
    if (r != MAIL_OK)
        return FailFromConnection(r);
    connection_.StartExchange();
    FirePITrail(PITRAIL_CLIENT, shown.empty() ? line : shown);
    r = connection_.Write(line + "\r\n");
    if (r != MAIL_OK)
        return FailFromConnection(r);
    return ReadReply(reply, expect);
}

// SendData - the message data, already dot-stuffed and ending with the
// final dot, then its reply. A server that answers before the final dot (the
// check before each piece) is out of step: its early reply would be taken
// for this message's and its real one for the next command's.
int SmtpComponent::SendData(const std::function<int(const DataWriter &)> &source, Reply &reply)
{
    int r = connection_.CheckQuiet();
    if (r != MAIL_OK)
        return FailFromConnection(r);
    connection_.StartTransfer();
    int io = MAIL_OK;
    r = source([&](const char *p, size_t n) {
        io = connection_.CheckQuiet();
        if (io == MAIL_OK)
            io = connection_.Write(p, n);
        return io;
    });
    if (io != MAIL_OK)
        return FailFromConnection(io);
    if (r != 0)
        return r;
    FirePITrail(PITRAIL_CLIENT, "<message data sent>");
    connection_.StartExchange();
    return ReadReply(reply, "2");
}

int SmtpComponent::ServerFailure(const Reply &reply)
{
    return Fail(MAIL_ERR_SMTP_SERVER, reply.text);
}

// Hello - EHLO, or HELO when EHLO is refused; the capabilities of the reply.
int SmtpComponent::Hello(Capabilities &caps)
{
    caps = Capabilities();
    Reply reply;
    std::string host = LocalHostName();
    int r = Command("EHLO " + host, "2", reply);
    if (r != MAIL_OK)
        return r;
    if (!IsPositive(reply.code)) {
        r = Command("HELO " + host, "2", reply);
        if (r != MAIL_OK)
            return r;
        return IsPositive(reply.code) ? MAIL_OK : ServerFailure(reply);
    }
    size_t pos = 0;
    while (pos < reply.text.size()) {
        size_t end = reply.text.find("\r\n", pos);
        if (end == std::string::npos)
            end = reply.text.size();
        std::string word = Upper(reply.text.substr(pos + 4 > end ? end : pos + 4, end - (pos + 4 > end ? end : pos + 4)));
        if (word == "STARTTLS")
            caps.startTls = true;
        else if (word == "PIPELINING")
            caps.pipelining = true;
        else if (word.rfind("AUTH ", 0) == 0 || word.rfind("AUTH=", 0) == 0)
            caps.auth += (caps.auth.empty() ? "" : " ") + word.substr(5);
        pos = end + 2;
    }
    return MAIL_OK;
}

// Authenticate - with the mechanism chosen by property 2.
int SmtpComponent::Authenticate(const Capabilities &caps)
{
    Reply reply;
    int r;
    if (authMechanism_ == SMTPS_AUTH_CRAM_MD5) {
        if (!HasWord(caps.auth, "CRAM-MD5"))
            return Fail(MAIL_ERR_AUTH_NOT_OFFERED, "the server does not offer CRAM-MD5 authentication");
        if ((r = Command("AUTH CRAM-MD5", "3", reply)) != MAIL_OK)
            return r;
        if (reply.code != 334)
            return ServerFailure(reply);
        std::string challenge;
        if (!Base64Decode(reply.text.size() > 4 ? reply.text.substr(4) : "", challenge))
            return Fail(MAIL_ERR_PROTOCOL, "malformed CRAM-MD5 challenge: " + reply.text);
        r = Command(Base64Encode(CramMd5Answer(user_, password_, challenge)), "2", reply, "****");
    } else if (HasWord(caps.auth, "PLAIN")) {
        std::string token = std::string(1, '\0') + user_ + std::string(1, '\0') + password_;
        r = Command("AUTH PLAIN " + Base64Encode(token), "2", reply, "AUTH PLAIN ****");
    } else if (HasWord(caps.auth, "LOGIN")) {
        if ((r = Command("AUTH LOGIN", "3", reply)) != MAIL_OK)
            return r;
        if (reply.code != 334)
            return ServerFailure(reply);
        if ((r = Command(Base64Encode(user_), "3", reply, "****")) != MAIL_OK)
            return r;
        if (reply.code != 334)
            return ServerFailure(reply);
        r = Command(Base64Encode(password_), "2", reply, "****");
    } else {
        return Fail(MAIL_ERR_AUTH_NOT_OFFERED, "the server offers neither PLAIN nor LOGIN authentication");
    }
    if (r != MAIL_OK)
        return r;
    return reply.code == 235 ? MAIL_OK : ServerFailure(reply);
}

// OpenSession - connect, greeting, EHLO, TLS as the start mode says, and
// authentication when a user is set.
int SmtpComponent::OpenSession()
{
    bool implicit = sslStartMode_ == TLS_IMPLICIT || (sslStartMode_ == TLS_AUTOMATIC && port_ == 465);
    int r = OpenConnection(server_, port_, implicit);
    if (r != MAIL_OK)
        return r;
    Reply reply;
    connection_.StartExchange();
    if ((r = ReadReply(reply, "2")) != MAIL_OK)
        return r;
    if (reply.code != 220)
        return ServerFailure(reply);
    if ((r = Hello(caps_)) != MAIL_OK)
        return r;
    if (!implicit && sslStartMode_ != TLS_NONE) {
        if (caps_.startTls) {
            if ((r = Command("STARTTLS", "2", reply)) != MAIL_OK)
                return r;
            if (reply.code != 220)
                return ServerFailure(reply);
            if ((r = StartTls()) != MAIL_OK)
                return r;
            if ((r = Hello(caps_)) != MAIL_OK)
                return r;
        } else if (sslStartMode_ == TLS_EXPLICIT) {
            return Fail(MAIL_ERR_TLS_NOT_OFFERED, "the server does not offer STARTTLS");
        }
    }
    if (!user_.empty())
        return Authenticate(caps_);
    return MAIL_OK;
}

void SmtpComponent::CloseSession()
{
    if (connection_.IsOpen()) {
        Reply reply;
        FirePITrail(PITRAIL_CLIENT, "QUIT");
        connection_.StartExchange();
        if (connection_.Write("QUIT\r\n") == MAIL_OK)
            connection_.ReadLine(reply.text, kReplyLineCap);
    }
    connection_.Close();
}

// Envelope - MAIL FROM, RCPT TO for each recipient and DATA. Returns an I/O
// error, or MAIL_OK when the server answered DATA with 354 (accepted = the
// recipients it took), or 161 when it refused the sender, every recipient
// or DATA. With PIPELINING all commands go out in one write.
int SmtpComponent::Envelope(const std::string &from, const std::vector<std::string> &to, size_t &accepted)
{
    accepted = 0;
    std::vector<std::string> lines;
    lines.push_back("MAIL FROM:<" + from + ">");
    for (const auto &rcpt : to)
        lines.push_back("RCPT TO:<" + rcpt + ">");
    lines.push_back("DATA");

    int r;
    if (caps_.pipelining) {
        if ((r = connection_.CheckQuiet()) != MAIL_OK)
            return FailFromConnection(r);
        std::string batch;
        for (const auto &line : lines) {
            FirePITrail(PITRAIL_CLIENT, line);
            batch += line + "\r\n";
        }
        if ((r = connection_.Write(batch)) != MAIL_OK)
            return FailFromConnection(r);
    }
    Reply reply, refusal;
    bool senderOk = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool isData = i + 1 == lines.size();
        const char *expect = isData ? "3" : "2";
        if (caps_.pipelining) {
            connection_.StartExchange();
            r = ReadReply(reply, expect);
        } else if (isData && accepted == 0) {
            break;  // nobody to send to: DATA is not sent
        } else {
            r = Command(lines[i], expect, reply);
        }
        if (r != MAIL_OK)
            return r;
        if (i == 0) {
            senderOk = IsPositive(reply.code);
            if (!senderOk && !caps_.pipelining)
                return ServerFailure(reply);
            if (!senderOk)
                refusal = reply;
        } else if (!isData) {
            if (IsPositive(reply.code)) {
                ++accepted;
            } else {
                FirePITrail(PITRAIL_INFO, "Recipient refused: <" + to[i - 1] + ">: " + reply.text);
                if (senderOk)
                    refusal = reply;
            }
        } else if (reply.code == 354 && (!senderOk || accepted == 0)) {
            // A server that opened the data phase without a valid transaction:
            // end it empty, so nothing is delivered.
            Reply ignored;
            if ((r = SendData([](const DataWriter &write) { return write(".\r\n", 3); }, ignored)) != MAIL_OK)
                return r;
        } else if (reply.code != 354 && senderOk && accepted > 0) {
            return ServerFailure(reply);
        }
    }
    if (!senderOk || accepted == 0)
        return ServerFailure(refusal);
    return MAIL_OK;
}

SmtpComponent::FileOutcome SmtpComponent::FailFile(int code, std::string text)
{
    Fail(code, std::move(text));
    return FileOutcome::Failed;
}

// SendQueuedFile - one file over the open session.
SmtpComponent::FileOutcome SmtpComponent::SendQueuedFile(const std::string &path)
{
    QueuedFile file;
    if (!file.Load(path))
        return FailFile(MAIL_ERR_FILE, "malformed queued file " + path + ": " + file.Error());

    size_t accepted = 0;
    int r = Envelope(file.Sender(), file.Recipients(), accepted);
    if (r == MAIL_ERR_SMTP_SERVER)
        return FileOutcome::Failed;
    if (r != MAIL_OK)
        return r == MAIL_ERR_INTERRUPTED ? FileOutcome::Interrupted : FileOutcome::ConnectionLost;

    // The data as stored: it is already dot-stuffed and ends with the dot.
    Reply reply;
    r = SendData([&](const DataWriter &write) { return file.SendData(write); }, reply);
    if (r != MAIL_OK) {
        // A file that cannot be read mid-way cannot be finished: only
        // dropping the connection keeps the server from delivering a part.
        if (r < 0)
            Fail(MAIL_ERR_FILE, "reading queued file " + path + " failed: " + file.Error());
        return r == MAIL_ERR_INTERRUPTED ? FileOutcome::Interrupted : FileOutcome::ConnectionLost;
    }
    if (!IsPositive(reply.code)) {
        ServerFailure(reply);
        return FileOutcome::Failed;
    }
    return FileOutcome::Sent;
}

int SmtpComponent::ProcessQueue(const std::string &folderIn)
{
    // List the queued files in name order.
    std::string folder = folderIn;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::set<std::string> seen;
    std::vector<std::string> names;
    if (!ListQueued(folder, seen, names))
        return Fail(MAIL_ERR_FILE, "cannot open queue folder " + folderIn + ": " + strerror(errno));
    if (names.empty())
        return Succeed();

    // Connect; a failure here touches no file.
    CallerScope scope(caller_);
    FirePITrail(PITRAIL_INFO, kSmtpConnecting);
    if (interrupted_)
        return Fail(MAIL_ERR_INTERRUPTED, "interrupted");
    int r = OpenSession();
    if (r != MAIL_OK) {
        connection_.Close();
        return interrupted_ ? Fail(MAIL_ERR_INTERRUPTED, "interrupted") : r;
    }

    // Send file by file; then the files that appeared meanwhile.
    int failure = MAIL_OK;
    std::string failureText;
    std::vector<std::string> more;
    for (size_t next = 0;; ++next) {
        if (next == names.size()) {
            while (ListQueued(folder, seen, more) && more.empty() && idleWork_ && !interrupted_ && idleWork_()) {
            }
            if (more.empty())
                break;
            names.insert(names.end(), more.begin(), more.end());
        }
        const std::string name = names[next];
        if (interrupted_) {
            failure = MAIL_ERR_INTERRUPTED;
            failureText = "interrupted";
            break;
        }
        std::string path = folder + name;
        FirePITrail(PITRAIL_INFO, kSmtpProcessingFile + name);
        FileOutcome outcome = SendQueuedFile(path);
        if (outcome == FileOutcome::Sent) {
            if (!(sentRemover_ ? sentRemover_(path) : velt::platform::EntryUnlink(path) == 0))
                FirePITrail(PITRAIL_INFO, "Cannot delete the sent file " + name + ": " + strerror(errno));
            FirePITrail(PITRAIL_INFO, kSmtpFileSent);
            continue;
        }
        failure = GetLastErrorCode();
        failureText = GetLastError();
        if (outcome == FileOutcome::Failed && connection_.IsOpen()) {
            Reply reply;
            if (Command("RSET", "2", reply) != MAIL_OK)
                outcome = FileOutcome::ConnectionLost;
        }
        std::string failed = folder + name.substr(0, name.size() - 7) + ".failed";
        if (velt::platform::EntryRename(path, failed, RENAME_NOREPLACE) != 0)
            FirePITrail(PITRAIL_INFO, "Cannot rename the failed file " + name + ": " + strerror(errno));
        FirePITrail(PITRAIL_INFO, kSmtpFileFailed);
        if (outcome != FileOutcome::Failed) {
            if (interrupted_)
                failure = MAIL_ERR_INTERRUPTED;
            connection_.Close();
            return Fail(failure, failureText);
        }
    }
    CloseSession();
    if (failure != MAIL_OK)
        return Fail(failure, failureText);
    return Succeed();
}

// Send - one message from the header and body properties.
int SmtpComponent::Send()
{
    // Check the envelope before connecting.
    std::vector<std::string> from = AddressesOfList(from_);
    std::vector<std::string> to = AddressesOfList(sendTo_);
    if (from.size() != 1 || from[0].empty() || !IsSafeEnvelopeAddress(from[0]))
        return Fail(MAIL_ERR_INVALID_VALUE, "invalid sender address: " + from_);
    if (to.empty())
        return Fail(MAIL_ERR_INVALID_VALUE, "no recipient address");
    for (const auto &a : to)
        if (!IsSafeEnvelopeAddress(a))
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid recipient address: " + a);
    if (messageStuffed_ && (HasLoneDot(messageHeaders_) || HasLoneDot(messageText_)))
        return Fail(MAIL_ERR_INVALID_VALUE, "stuffed message text holds a lone \".\" line");

    CallerScope scope(caller_);
    FirePITrail(PITRAIL_INFO, kSmtpConnecting);
    int r = OpenSession();
    size_t accepted = 0;
    if (r == MAIL_OK)
        r = Envelope(from[0], to, accepted);
    if (r == MAIL_OK) {
        std::string headers = messageHeaders_;
        size_t first = headers.find_first_not_of("\r\n");
        headers = first == std::string::npos ? "" : headers.substr(first);
        while (!headers.empty() && (headers.back() == '\r' || headers.back() == '\n'))
            headers.pop_back();
        std::string data = StuffedData(headers + "\r\n\r\n" + messageText_, messageStuffed_);
        Reply reply;
        r = SendData([&](const DataWriter &write) { return write(data.data(), data.size()); }, reply);
        if (r == MAIL_OK && !IsPositive(reply.code))
            r = ServerFailure(reply);
    }
    if (r == MAIL_OK) {
        CloseSession();
        return Succeed();
    }
    if (r == MAIL_ERR_SMTP_SERVER) {
        std::string reply = GetLastError();
        CloseSession();
        return Fail(r, reply);
    }
    connection_.Close();
    return r;
}

}  // namespace mailclient
