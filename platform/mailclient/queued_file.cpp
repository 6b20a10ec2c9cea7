// queued_file.cpp - reading and checking a queued mail file.
#include "platform/mailclient/queued_file.h"

#include "platform/mailclient/envelope.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace mailclient {

namespace {

constexpr size_t kHeadSize = 256 * 1024;   // envelope limit, and the whole file when smaller
constexpr size_t kBlockSize = 256 * 1024;  // pieces of larger files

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
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return Fail("cannot open: " + std::string(strerror(errno)));
    struct stat st{};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("not a regular file");
    size_ = uint64_t(st.st_size);
    head_.resize(size_t(size_ < kHeadSize ? size_ : kHeadSize));
    if (!ReadAt(0, head_.data(), head_.size()))
        return false;

    // The envelope: MAIL FROM, RCPT TO lines, DATA.
    size_t pos = 0;
    bool sawData = false;
    for (int lineNo = 0; !sawData; ++lineNo) {
        size_t end = head_.find("\r\n", pos);
        if (end == std::string::npos)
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

// CheckBody - no line of the message, before the final one, is a lone ".".
// A line starts after LF; a lone dot line is "." followed by CR LF or LF.
bool QueuedFile::CheckBody()
{
    enum { LineStart, Dot, DotCr, Inside } state = LineStart;
    uint64_t end = size_ - 3;  // the final "." CR LF starts here
    uint64_t offset = dataOffset_;
    std::string block;
    while (offset < end) {
        size_t n = size_t(end - offset < kBlockSize ? end - offset : kBlockSize);
        const char *p;
        if (offset + n <= head_.size()) {
            p = head_.data() + offset;
        } else {
            block.resize(n);
            if (!ReadAt(offset, block.data(), n))
                return false;
            p = block.data();
        }
        for (size_t i = 0; i < n; ++i) {
            char c = p[i];
            switch (state) {
            case LineStart:
                state = c == '.' ? Dot : c == '\n' ? LineStart : Inside;
                break;
            case Dot:
                if (c == '\n')
                    return Fail("a lone dot ends the message early");
                state = c == '\r' ? DotCr : Inside;
                break;
            case DotCr:
                if (c == '\n')
                    return Fail("a lone dot ends the message early");
                state = Inside;
                break;
            case Inside:
                if (c == '\n')
                    state = LineStart;
                break;
            }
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
