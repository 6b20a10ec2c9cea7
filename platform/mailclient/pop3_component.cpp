// pop3_component.cpp - the POP3 client component.
#include "platform/mailclient/pop3_component.h"

#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mailclient {

namespace {

constexpr size_t kStatusLineCap = 4096;
constexpr size_t kDataLineCap = 64 * 1024;  // longer lines arrive in pieces
constexpr uint64_t kMaxMessage = 1ull << 30;
constexpr uint64_t kMaxMemoryMessage = 64ull << 20;
constexpr size_t kWriteBuffer = 256 * 1024;  // bytes gathered per write
constexpr size_t kHeaderCap = 64 * 1024;     // header bytes RetrieveHeaders keeps
// More messages than any mailbox holds: a STAT count above it is a server
// fault, not a number to loop to.
constexpr int64_t kMaxMessageCount = 1000000;

std::string Trimmed(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

bool IsOk(const std::string &reply) { return reply.rfind("+OK", 0) == 0; }

using velt::platform::WriteAll;

// ParseCount - a decimal count of at most max; false for a sign, an
// overflow or anything but digits.
bool ParseCount(const std::string &text, int64_t max, int64_t &value)
{
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > uint64_t(max))
        return false;
    value = int64_t(n);
    return true;
}

// ParseStat - "+OK count size", optionally followed by more text after a
// space; false unless both numbers are sound.
bool ParseStat(const std::string &reply, int64_t &count, int64_t &size)
{
    if (reply.rfind("+OK ", 0) != 0)
        return false;
    size_t countEnd = reply.find(' ', 4);
    if (countEnd == std::string::npos)
        return false;
    size_t sizeEnd = reply.find(' ', countEnd + 1);
    if (sizeEnd == std::string::npos)
        sizeEnd = reply.size();
    return ParseCount(reply.substr(4, countEnd - 4), kMaxMessageCount, count) &&
           ParseCount(reply.substr(countEnd + 1, sizeEnd - countEnd - 1), INT64_MAX, size);
}

}  // namespace

Pop3Component::Pop3Component(EventDispatcher dispatcher, void *userData)
    : MailComponent(dispatcher, userData, POPS_EVENT_PITRAIL, POPS_EVENT_SSL_SERVER_AUTHENTICATION)
{
}

// The destructor closes without QUIT: deletions of an unfinished session are void.
Pop3Component::~Pop3Component() = default;

int Pop3Component::SetText(int id, const std::string &value)
{
    switch (id) {
    case POPS_PROP_LOCAL_FILE: localFile_ = value; break;
    case POPS_PROP_MAIL_SERVER: server_ = value; break;
    case POPS_PROP_PASSWORD: password_ = value; break;
    case POPS_PROP_USER: user_ = value; break;
    default: return Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " cannot be set as text");
    }
    return Succeed();
}

int Pop3Component::SetNumber(int id, int64_t value)
{
    switch (id) {
    case POPS_PROP_MAIL_PORT:
        if (value < 1 || value > 65535)
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid mail port " + std::to_string(value));
        port_ = int(value);
        break;
    case POPS_PROP_SSL_START_MODE:
        if (value < TLS_AUTOMATIC || value > TLS_NONE)
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid SSL start mode " + std::to_string(value));
        sslStartMode_ = int(value);
        break;
    case POPS_PROP_MESSAGE_NUMBER:
        if (value < 1)
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid message number " + std::to_string(value));
        messageNumber_ = value;
        break;
    case POPS_PROP_MAX_MESSAGE_SIZE:
        if (value < 0)
            return Fail(MAIL_ERR_INVALID_VALUE, "invalid message size limit " + std::to_string(value));
        maxMessageSize_ = uint64_t(value);
        break;
    default: return Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " cannot be set as a number");
    }
    return Succeed();
}

std::string Pop3Component::GetText(int id)
{
    switch (id) {
    case POPS_PROP_LOCAL_FILE: return localFile_;
    case POPS_PROP_MAIL_SERVER: return server_;
    case POPS_PROP_PASSWORD: return password_;
    case POPS_PROP_USER: return user_;
    case POPS_PROP_MESSAGE_HEADERS: return headers_;
    case POPS_PROP_MESSAGE_TEXT: return text_;
    case POPS_PROP_MESSAGE_UID: return uid_;
    default: Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " is not a text"); return {};
    }
}

int64_t Pop3Component::GetNumber(int id)
{
    switch (id) {
    case POPS_PROP_MAIL_PORT: return port_;
    case POPS_PROP_SSL_START_MODE: return sslStartMode_;
    case POPS_PROP_MESSAGE_NUMBER: return messageNumber_;
    case POPS_PROP_MESSAGE_COUNT: return messageCount_;
    case POPS_PROP_MAX_MESSAGE_SIZE: return int64_t(maxMessageSize_);
    case POPS_PROP_MESSAGE_SIZE: return int64_t(messageSize_);
    default: Fail(MAIL_ERR_INVALID_VALUE, "property " + std::to_string(id) + " is not a number"); return 0;
    }
}

int Pop3Component::Do(int method)
{
    switch (method) {
    case POPS_METHOD_CONNECT: return Connect();
    case POPS_METHOD_DELETE: return Delete();
    case POPS_METHOD_DISCONNECT: return Disconnect();
    case POPS_METHOD_RESET: return Reset();
    case POPS_METHOD_RETRIEVE: return Retrieve();
    case POPS_METHOD_UIDL: return Uidl();
    case POPS_METHOD_LIST: return List();
    case POPS_METHOD_RETRIEVE_HEADERS: return RetrieveHeaders();
    default: return Fail(MAIL_ERR_INVALID_VALUE, "unknown method " + std::to_string(method));
    }
}

// SessionLost - close after an I/O or protocol failure, keeping its error.
int Pop3Component::SessionLost(int code)
{
    connection_.Close();
    connected_ = false;
    return code;
}

// Interrupt - a stop from another thread: the current wait ends at once.
void Pop3Component::Interrupt()
{
    interrupted_ = true;
    connection_.Cancel();
}

int Pop3Component::RequireSession()
{
    if (interrupted_)
        return SessionLost(Fail(MAIL_ERR_INTERRUPTED, "interrupted"));
    if (!connected_)
        return Fail(MAIL_ERR_NOT_CONNECTED, "not connected to the POP3 server");
    return MAIL_OK;
}

// ReadStatus - one status line; MAIL_OK with the line, or an I/O error.
int Pop3Component::ReadStatus(std::string &reply)
{
    int r = connection_.ReadLine(reply, kStatusLineCap);
    if (r != MAIL_OK)
        return FailFromConnection(r);
    reply = Trimmed(reply);
    FirePITrail(PITRAIL_SERVER, reply);
    if (reply.rfind("+OK", 0) != 0 && reply.rfind("-ERR", 0) != 0)
        return Fail(MAIL_ERR_PROTOCOL, "malformed reply from the server: " + reply);
    return MAIL_OK;
}

int Pop3Component::Command(const std::string &line, std::string &reply, const std::string &shown)
{
    connection_.StartExchange();
    FirePITrail(PITRAIL_CLIENT, shown.empty() ? line : shown);
    int r = connection_.Write(line + "\r\n");
    if (r != MAIL_OK)
        return FailFromConnection(r);
    return ReadStatus(reply);
}

int Pop3Component::Connect()
{
    if (connected_)
        return Fail(MAIL_ERR_BUSY, "already connected");
    if (interrupted_)
        return Fail(MAIL_ERR_INTERRUPTED, "interrupted");
    if (user_.find_first_of("\r\n") != std::string::npos || password_.find_first_of("\r\n") != std::string::npos)
        return Fail(MAIL_ERR_INVALID_VALUE, "user or password holds a line break");

    bool implicit = sslStartMode_ == TLS_IMPLICIT || (sslStartMode_ == TLS_AUTOMATIC && port_ == 995);
    int r = OpenConnection(server_, port_, implicit);
    std::string reply;
    connection_.StartExchange();
    if (r == MAIL_OK)
        r = ReadStatus(reply);
    if (r != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return SessionLost(Fail(MAIL_ERR_POP3_SERVER, reply));

    // STLS: required in mode 2, used when offered in mode 0.
    if (!implicit && sslStartMode_ != TLS_NONE) {
        bool offered = false;
        if ((r = Command("CAPA", reply)) != MAIL_OK)
            return SessionLost(r);
        if (IsOk(reply)) {
            for (int n = 0; n < 1000; ++n) {
                std::string line;
                if ((r = connection_.ReadLine(line, kStatusLineCap)) != MAIL_OK)
                    return SessionLost(FailFromConnection(r));
                line = Trimmed(line);
                FirePITrail(PITRAIL_SERVER, line);
                if (line == ".")
                    break;
                if (line == "STLS")
                    offered = true;
            }
        }
        if (offered) {
            if ((r = Command("STLS", reply)) != MAIL_OK)
                return SessionLost(r);
            if (!IsOk(reply))
                return SessionLost(Fail(MAIL_ERR_POP3_SERVER, reply));
            if ((r = StartTls()) != MAIL_OK)
                return SessionLost(r);
        } else if (sslStartMode_ == TLS_EXPLICIT) {
            return SessionLost(Fail(MAIL_ERR_TLS_NOT_OFFERED, "the server does not offer STLS"));
        }
    }

    // Log in and count.
    if ((r = Command("USER " + user_, reply)) != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return SessionLost(Fail(MAIL_ERR_POP3_SERVER, reply));
    if ((r = Command("PASS " + password_, reply, "PASS ****")) != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return SessionLost(Fail(MAIL_ERR_POP3_SERVER, reply));
    if ((r = Command("STAT", reply)) != MAIL_OK)
        return SessionLost(r);
    int64_t count = 0, size = 0;
    if (!ParseStat(reply, count, size))
        return SessionLost(Fail(MAIL_ERR_PROTOCOL, "unexpected STAT reply: " + reply));
    messageCount_ = count;
    connected_ = true;
    return Succeed();
}

int Pop3Component::Delete()
{
    int r = RequireSession();
    if (r != MAIL_OK)
        return r;
    std::string reply;
    if ((r = Command("DELE " + std::to_string(messageNumber_), reply)) != MAIL_OK)
        return SessionLost(r);
    return IsOk(reply) ? Succeed() : Fail(MAIL_ERR_POP3_SERVER, reply);
}

/*
 * Uidl - "+OK <n> <uid>": the id is 1 to 70 characters from 0x21 to 0x7E
 * (RFC 1939); anything else is refused, so that a hostile server cannot
 * put line breaks or control characters into the ledger of taken ids.
 */
int Pop3Component::Uidl()
{
    uid_.clear();
    int r = RequireSession();
    if (r != MAIL_OK)
        return r;
    std::string reply;
    if ((r = Command("UIDL " + std::to_string(messageNumber_), reply)) != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return Fail(MAIL_ERR_POP3_SERVER, reply);
    std::string uid = NumberedReply(reply);
    bool sound = !uid.empty() && uid.size() <= 70;
    for (unsigned char c : uid)
        sound = sound && c >= 0x21 && c <= 0x7E;
    if (!sound)
        return Fail(MAIL_ERR_PROTOCOL, "malformed UIDL reply from the server: " + reply);
    uid_ = uid;
    return Succeed();
}

// NumberedReply - the one field after "+OK <MessageNumber>"; "" for any
// other form (another number, no field, more fields).
std::string Pop3Component::NumberedReply(const std::string &reply) const
{
    std::istringstream fields(reply.substr(3));
    std::string number, field, extra;
    fields >> number >> field;
    if (number != std::to_string(messageNumber_) || (fields >> extra))
        return {};
    return field;
}

// List - "+OK <n> <size>": the size the server gives, in bytes.
int Pop3Component::List()
{
    messageSize_ = 0;
    int r = RequireSession();
    if (r != MAIL_OK)
        return r;
    std::string reply;
    if ((r = Command("LIST " + std::to_string(messageNumber_), reply)) != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return Fail(MAIL_ERR_POP3_SERVER, reply);
    int64_t size = 0;
    if (!ParseCount(NumberedReply(reply), INT64_MAX, size))
        return Fail(MAIL_ERR_PROTOCOL, "malformed LIST reply from the server: " + reply);
    messageSize_ = uint64_t(size);
    return Succeed();
}

/*
 * RetrieveHeaders - TOP n 0 gives the header and the empty line after it.
 * Only the first 64 KB are kept: a header is never that long, and a server
 * that sends more cannot grow memory; the rest is read and dropped so that
 * the session goes on.
 */
int Pop3Component::RetrieveHeaders()
{
    headers_.clear();
    text_.clear();
    int r = RequireSession();
    if (r != MAIL_OK)
        return r;
    std::string reply;
    if ((r = Command("TOP " + std::to_string(messageNumber_) + " 0", reply)) != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return Fail(MAIL_ERR_POP3_SERVER, reply);
    r = ReadMessage([&](const char *p, size_t n) {
        headers_.append(p, std::min(n, kHeaderCap - std::min(kHeaderCap, headers_.size())));
        return true;
    });
    return r == MAIL_OK ? Succeed() : SessionLost(r);
}

int Pop3Component::Reset()
{
    int r = RequireSession();
    if (r != MAIL_OK)
        return r;
    std::string reply;
    if ((r = Command("RSET", reply)) != MAIL_OK)
        return SessionLost(r);
    return IsOk(reply) ? Succeed() : Fail(MAIL_ERR_POP3_SERVER, reply);
}

int Pop3Component::Disconnect()
{
    if (!connected_)
        return Succeed();
    if (interrupted_)
        return SessionLost(Fail(MAIL_ERR_INTERRUPTED, "interrupted"));
    std::string reply;
    int r = Command("QUIT", reply);
    connection_.Close();
    connected_ = false;
    if (r != MAIL_OK)
        return r;
    return IsOk(reply) ? Succeed() : Fail(MAIL_ERR_POP3_SERVER, reply);
}

// ReadMessage - the multi-line answer of RETR: a lone "." ends it, a line
// starting with "." loses that dot; line ends stay as sent.
int Pop3Component::ReadMessage(const std::function<bool(const char *, size_t)> &sink)
{
    bool lineStart = true;
    uint64_t total = 0;
    std::string piece;
    connection_.StartTransfer();
    for (;;) {
        bool complete = false;
        int r = connection_.ReadLine(piece, kDataLineCap, &complete);
        if (r != MAIL_OK)
            return FailFromConnection(r);
        const char *p = piece.data();
        size_t n = piece.size();
        if (lineStart && n > 0 && p[0] == '.') {
            if (complete && (piece == ".\r\n" || piece == ".\n"))
                return MAIL_OK;
            ++p;
            --n;
        }
        total += n;
        if (total > kMaxMessage)
            return Fail(MAIL_ERR_PROTOCOL, "message larger than the limit");
        if (!sink(p, n))
            return GetLastErrorCode();
        lineStart = complete;
    }
}

int Pop3Component::Retrieve()
{
    int r = RequireSession();
    if (r != MAIL_OK)
        return r;
    std::string reply;
    if ((r = Command("RETR " + std::to_string(messageNumber_), reply)) != MAIL_OK)
        return SessionLost(r);
    if (!IsOk(reply))
        return Fail(MAIL_ERR_POP3_SERVER, reply);
    r = localFile_.empty() ? RetrieveToMemory() : RetrieveToFile();
    if (r == MAIL_OK)
        return Succeed();
    if (r == MAIL_ERR_FILE || r == MAIL_ERR_TOO_LARGE)
        return r;
    // The rest of the message may still be on its way: the session cannot go
    // on, and closing it without QUIT voids its deletions.
    return SessionLost(r);
}

// TooLarge - a message over MaxMessageSize, read to its end and dropped.
int Pop3Component::TooLarge(uint64_t length)
{
    messageSize_ = length;
    return Fail(MAIL_ERR_TOO_LARGE, "message of " + std::to_string(length) + " bytes, longer than the limit of " +
                                        std::to_string(maxMessageSize_) + " bytes");
}

int Pop3Component::RetrieveToMemory()
{
    std::string message;
    uint64_t length = 0;
    headers_.clear();
    text_.clear();
    int r = ReadMessage([&](const char *p, size_t n) {
        length += n;
        if (maxMessageSize_ > 0 && length > maxMessageSize_) {
            message.clear();
            return true;  // drain the rest of the message
        }
        if (message.size() + n > kMaxMemoryMessage) {
            Fail(MAIL_ERR_PROTOCOL, "message larger than the in-memory limit");
            return false;
        }
        message.append(p, n);
        return true;
    });
    if (r != MAIL_OK)
        return r;
    if (maxMessageSize_ > 0 && length > maxMessageSize_)
        return TooLarge(length);
    // The headers end with the first empty line.
    size_t end = std::string::npos;
    size_t crlf = message.find("\r\n\r\n");
    size_t lf = message.find("\n\n");
    if (message.rfind("\r\n", 0) == 0)
        end = 2;
    else if (crlf != std::string::npos && (lf == std::string::npos || crlf + 1 <= lf))
        end = crlf + 4;
    else if (lf != std::string::npos)
        end = lf + 2;
    if (end == std::string::npos) {
        headers_ = std::move(message);
    } else {
        headers_ = message.substr(0, end);
        text_ = message.substr(end);
    }
    return MAIL_OK;
}

namespace {

// NewBeside - a new file "<path>.XXXXXX" (six letters or digits) made for
// writing, never over an entry and never through a link (the folder may be
// shared); its name into `made`. -1 with errno set.
int NewBeside(const std::string &path, std::string &made)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = path + ".";
        for (int i = 0; i < 6; ++i)
            made += kLetters[letter(pick)];
        int fd = velt::platform::EntryOpen(made, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

// RetrieveToFile - stream into "<LocalFile>.XXXXXX" in blocks, fsync,
// rename. A local failure (cannot create or write) or a message over the
// limit still reads the message to its end, so the session stays usable;
// only the temporary file is removed.
int Pop3Component::RetrieveToFile()
{
    std::string temp;
    int fd = NewBeside(localFile_, temp);
    std::string fileError;
    if (fd < 0)
        fileError = "cannot create a file beside " + localFile_ + ": " + strerror(errno);
    std::string buffer;
    uint64_t length = 0;
    bool tooLarge = false;
    auto flush = [&]() {
        if (fileError.empty() && !WriteAll(fd, buffer.data(), buffer.size()))
            fileError = "cannot write " + temp + ": " + strerror(errno);
        buffer.clear();
    };
    int r = ReadMessage([&](const char *p, size_t n) {
        length += n;
        if (!tooLarge && maxMessageSize_ > 0 && length > maxMessageSize_) {
            // Nothing of it is kept: the part written goes at once.
            tooLarge = true;
            if (fd >= 0) {
                close(fd);
                velt::platform::EntryUnlink(temp);
                fd = -1;
            }
        }
        if (!fileError.empty() || tooLarge) {
            buffer.clear();
            return true;  // drain the rest of the message
        }
        buffer.append(p, n);
        if (buffer.size() >= kWriteBuffer)
            flush();
        return true;
    });
    if (r == MAIL_OK && !tooLarge)
        flush();
    if (r == MAIL_OK && tooLarge)
        r = TooLarge(length);
    if (fd >= 0) {
        if (r == MAIL_OK && fileError.empty() && fsync(fd) != 0)
            fileError = "cannot flush " + temp + ": " + strerror(errno);
        if (close(fd) != 0 && fileError.empty())
            fileError = "cannot close " + temp + ": " + strerror(errno);
        if (r == MAIL_OK && fileError.empty() && velt::platform::EntryRename(temp, localFile_, 0) != 0)
            fileError = "cannot rename " + temp + " to " + localFile_ + ": " + strerror(errno);
        if (r != MAIL_OK || !fileError.empty())
            velt::platform::EntryUnlink(temp);
    }
    if (r != MAIL_OK)
        return r;
    if (!fileError.empty())
        return Fail(MAIL_ERR_FILE, fileError);

    /*
     * The rename itself is durable once the folder is flushed. Until then
     * the message must stay on the server: without the flush the retrieve
     * fails, and the file goes, so that the next session fetches the
     * message once more instead of twice.
     */
    if (!velt::platform::SyncFolderOf(localFile_)) {
        fileError = "cannot flush the folder of " + localFile_ + ": " + strerror(errno);
        velt::platform::EntryUnlink(localFile_);
        return Fail(MAIL_ERR_FILE, fileError);
    }
    return MAIL_OK;
}

}  // namespace mailclient
