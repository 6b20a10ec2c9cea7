// queued_file.cpp - reading and checking a queued mail file.
#include "platform/mailclient/queued_file.h"

#include "platform/core/lasterror.h"
#include "platform/files/shared_file.h"
#include "platform/mailclient/envelope.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace mailclient {

namespace {

constexpr size_t kEnvelopeLimit = 256 * 1024;  // the envelope lies within these first bytes
constexpr size_t kWholeFile = 8 << 20;         // a file up to this size is read once, whole
constexpr size_t kBlockSize = 256 * 1024;      // pieces of larger files

}  // namespace

QueuedFile::~QueuedFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool QueuedFile::Fail(std::string text)
{
    error_ = std::move(text);
    return false;
}

bool QueuedFile::ReadAt(uint64_t offset, char *out, size_t size)
{
    while (size > 0) {
        ssize_t n = pread(fd_, out, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(std::string("read failed: ") + strerror(errno));
        if (n == 0)
            return Fail("file shrank while being read");
        out += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// Load - read the head, parse the envelope, check the message.
bool QueuedFile::Load(const std::string &path)
{
    // Open and read the head.
    // Queued files come from a folder others write: never through a link,
    // never waiting on a FIFO (shared_file.h).
    std::string refusal;
    fd_ = velt::platform::OpenSharedFile(path, refusal);
    if (fd_ < 0)
        return Fail(refusal.empty() ? "cannot open: error " + std::to_string(GetLastError())
                                    : "not a regular file of its own: " + refusal);
    struct stat st{};
    if (fstat(fd_, &st) != 0)
        return Fail("cannot open: " + std::string(strerror(errno)));
    size_ = uint64_t(st.st_size);
    head_.resize(size_t(size_ <= kWholeFile ? size_ : kEnvelopeLimit));
    if (!ReadAt(0, head_.data(), head_.size()))
        return false;

    // The envelope: MAIL FROM, RCPT TO lines, DATA.
    size_t pos = 0;
    bool sawData = false;
    for (int lineNo = 0; !sawData; ++lineNo) {
        size_t end = head_.find("\r\n", pos);
        if (end == std::string::npos || end + 2 > kEnvelopeLimit)
            return Fail("envelope line without CR LF");
        std::string_view line(head_.data() + pos, end - pos);
        pos = end + 2;
        std::string address;
        if (lineNo == 0) {
            if (!ParseEnvelopeLine(line, "MAIL FROM:", address))
                return Fail("first line is not a valid MAIL FROM");
            sender_ = address;
        } else if (ParseEnvelopeLine(line, "RCPT TO:", address) && !address.empty()) {
            recipients_.push_back(address);
        } else if (line == "DATA" && !recipients_.empty()) {
            sawData = true;
        } else {
            return Fail("invalid envelope line " + std::to_string(lineNo + 1));
        }
    }
    dataOffset_ = pos;

    // The end: CR LF "." CR LF after the data's first byte.
    if (size_ < dataOffset_ + 5)
        return Fail("no final dot");
    char tail[5];
    if (!ReadAt(size_ - 5, tail, 5))
        return false;
    if (memcmp(tail, "\r\n.\r\n", 5) != 0)
        return Fail("no final dot");
    return CheckBody();
}

// CheckBody - no line of the message, before the final one, is a lone ".":
// a "." at a line start (the data's first byte, or after LF) followed by
// LF or CR LF. Only the dots are looked at: most messages hold few of them,
// and Base64 none at all.
bool QueuedFile::CheckBody()
{
    const uint64_t end = size_ - 3;  // the final "." CR LF starts here
    std::string block;
    for (uint64_t offset = dataOffset_; offset < end;) {
        size_t n = size_t(end - offset < kBlockSize ? end - offset : kBlockSize);
        // The bytes [from, to) of the file: the piece, one byte before it
        // (after the data's first) and up to two after it (before the end).
        uint64_t from = offset > dataOffset_ ? offset - 1 : offset;
        uint64_t to = offset + n + 2 < end ? offset + n + 2 : end;
        const char *p;
        if (to <= head_.size()) {
            p = head_.data() + from;
        } else {
            block.resize(size_t(to - from));
            if (!ReadAt(from, block.data(), block.size()))
                return false;
            p = block.data();
        }
        const char *first = p + (offset - from), *last = first + n, *stop = p + (to - from);
        for (const char *dot = first; (dot = static_cast<const char *>(memchr(dot, '.', size_t(last - dot))));
             ++dot) {
            bool lineStart = dot == p || dot[-1] == '\n';  // dot == p only at the data's start
            if (!lineStart)
                continue;
            if ((dot + 1 < stop && dot[1] == '\n') || (dot + 2 < stop && dot[1] == '\r' && dot[2] == '\n'))
                return Fail("a lone dot ends the message early");
        }
        offset += n;
    }
    return true;
}

int QueuedFile::SendData(const std::function<int(const char *, size_t)> &write)
{
    if (size_ <= head_.size())
        return write(head_.data() + dataOffset_, size_t(size_ - dataOffset_));
    std::string block(kBlockSize, '\0');
    for (uint64_t offset = dataOffset_; offset < size_;) {
        size_t n = size_t(size_ - offset < kBlockSize ? size_ - offset : kBlockSize);
        if (!ReadAt(offset, block.data(), n))
            return -1;
        int r = write(block.data(), n);
        if (r != 0)
            return r;
        offset += n;
    }
    return 0;
}

}  // namespace mailclient
