// stream_reader.cpp - the buffered reader (see stream_reader.h).
#include "mime/stream_reader.h"

#include "mime/exceptions.h"
#include "platform/com/stream.h"
#include "platform/core/lasterror.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// FileSource - a file descriptor read with read(2).
class FileSource : public CStreamTextReader::Source {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    size_t Read(char *out, size_t len) override
    {
        for (;;) {
            ssize_t n = ::read(fd_, out, len);
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno != EINTR)
                Fail();
        }
    }
    void Seek(ULONGLONG pos) override
    {
        if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0)
            Fail();
    }
    ULONGLONG Tell() override
    {
        off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at < 0) {
            // A pipe has no position; it is read from where it stands.
            if (errno == ESPIPE)
                return 0;
            Fail();
        }
        return static_cast<ULONGLONG>(at);
    }

private:
    [[noreturn]] static void Fail() { throw CIOException(HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno))); }
    int fd_;
};

// SeekStream - IStream::Seek; the new position, or CIOException.
ULONGLONG SeekStream(IStream *stream, LONGLONG to, DWORD origin)
{
    LARGE_INTEGER move;
    move.QuadPart = to;
    ULARGE_INTEGER at;
    at.QuadPart = 0;
    HRESULT hr = stream->Seek(move, origin, &at);
    if (FAILED(hr))
        throw CIOException(hr);
    return at.QuadPart;
}

// StreamSource - an IStream (one reference held).
class StreamSource : public CStreamTextReader::Source {
public:
    explicit StreamSource(IStream *stream) : stream_(stream) {}
    size_t Read(char *out, size_t len) override
    {
        ULONG done = 0;
        HRESULT hr = stream_->Read(out, static_cast<ULONG>(len), &done);
        if (FAILED(hr))
            throw CIOException(hr);
        return done;
    }
    void Seek(ULONGLONG pos) override { SeekStream(stream_.Get(), static_cast<LONGLONG>(pos), STREAM_SEEK_SET); }
    ULONGLONG Tell() override { return SeekStream(stream_.Get(), 0, STREAM_SEEK_CUR); }

private:
    ComPtr<IStream> stream_;
};

// RangeSource - a range of an IStream, read without moving the stream's
// own position.
class RangeSource : public CStreamTextReader::Source {
public:
    RangeSource(IStream *stream, ULONGLONG begin, ULONGLONG end) : stream_(stream), pos_(begin), end_(end) {}
    size_t Read(char *out, size_t len) override
    {
        if (pos_ >= end_)
            return 0;
        if (len > end_ - pos_)
            len = static_cast<size_t>(end_ - pos_);
        ULONGLONG saved = SeekStream(stream_.Get(), 0, STREAM_SEEK_CUR);
        SeekStream(stream_.Get(), static_cast<LONGLONG>(pos_), STREAM_SEEK_SET);
        ULONG done = 0;
        HRESULT hr = stream_->Read(out, static_cast<ULONG>(len), &done);
        SeekStream(stream_.Get(), static_cast<LONGLONG>(saved), STREAM_SEEK_SET);
        if (FAILED(hr))
            throw CIOException(hr);
        pos_ += done;
        return done;
    }
    void Seek(ULONGLONG pos) override { pos_ = pos; }
    ULONGLONG Tell() override { return pos_; }

private:
    ComPtr<IStream> stream_;
    ULONGLONG pos_;
    ULONGLONG end_;
};

}  // namespace

CStreamTextReader::CStreamTextReader()
{
    buf_.reset(new (std::nothrow) char[kBufferSize]);
    if (!buf_)
        throw CAllocException(u"Initializing StreamReader's buffer");
}

// ~CStreamTextReader - leave the source right after the last byte consumed.
CStreamTextReader::~CStreamTextReader()
{
    if (!source_)
        return;
    try {
        source_->Seek(Position());
    } catch (...) {
        // The source is released either way; its position is only a courtesy.
    }
}

void CStreamTextReader::Attach(IStream *stream)
{
    Attach(std::make_unique<StreamSource>(stream));
}

void CStreamTextReader::AttachRange(IStream *stream, ULONGLONG begin, ULONGLONG end)
{
    Attach(std::make_unique<RangeSource>(stream, begin, end));
}

void CStreamTextReader::AttachFile(int fd)
{
    Attach(std::make_unique<FileSource>(fd));
}

void CStreamTextReader::Attach(std::unique_ptr<Source> source)
{
    source_ = std::move(source);
    bufStart_ = source_->Tell();
    pos_ = have_ = 0;
    eof_ = pendingLF_ = carryCR_ = false;
}

// Fill - read the next block; false at the end of the input.
bool CStreamTextReader::Fill()
{
    if (eof_ || !source_)
        return false;
    bufStart_ += have_;
    pos_ = have_ = 0;
    have_ = source_->Read(buf_.get(), kBufferSize);
    if (have_ == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

// ResolvePendingLF - a line ended by CR takes a LF right after it along.
void CStreamTextReader::ResolvePendingLF()
{
    if (!pendingLF_)
        return;
    pendingLF_ = false;
    if (pos_ == have_ && !Fill())
        return;
    if (buf_[pos_] == '\n')
        ++pos_;
}

int CStreamTextReader::GetChar()
{
    ResolvePendingLF();
    if (pos_ == have_ && !Fill())
        return -1;
    return static_cast<unsigned char>(buf_[pos_++]);
}

int CStreamTextReader::PeekChar()
{
    ResolvePendingLF();
    if (pos_ == have_ && !Fill())
        return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

size_t CStreamTextReader::Read(char *out, size_t len)
{
    ResolvePendingLF();
    size_t done = 0;
    while (done < len) {
        if (pos_ == have_ && !Fill())
            break;
        size_t n = have_ - pos_;
        if (n > len - done)
            n = len - done;
        std::memcpy(out + done, buf_.get() + pos_, n);
        pos_ += n;
        done += n;
    }
    return done;
}

const char *CStreamTextReader::ReadBlock(size_t *len)
{
    ResolvePendingLF();
    *len = 0;
    if (pos_ == have_ && !Fill())
        return buf_.get();
    const char *block = buf_.get() + pos_;
    *len = have_ - pos_;
    pos_ = have_;
    return block;
}

// ReadLine - see the header. The search for the line end uses memchr, so
// long lines cost little more than copying them.
const char *CStreamTextReader::ReadLine(size_t *len, bool *partial)
{
    if (partial)
        *partial = false;
    ResolvePendingLF();
    line_.clear();
    lineEnded_ = false;
    bool collecting = false;
    if (carryCR_) {
        // The previous piece ended in a CR that may begin a CR LF.
        carryCR_ = false;
        line_.push_back('\r');
        collecting = true;
    }
    for (;;) {
        if (pos_ == have_ && !Fill()) {
            *len = line_.size();
            return line_.data();
        }
        char *start = buf_.get() + pos_;
        char *end = buf_.get() + have_;
        if (mode_ == kText) {
            char *lf = static_cast<char *>(std::memchr(start, '\n', end - start));
            char *limit = lf ? lf : end;
            char *cr = static_cast<char *>(std::memchr(start, '\r', limit - start));
            char *stop = cr ? cr : lf;
            if (stop) {
                size_t n = stop - start;
                pos_ += n + 1;
                pendingLF_ = (*stop == '\r');
                lineEnded_ = true;
                if (!collecting) {
                    *len = n;
                    return start;
                }
                line_.append(start, n);
                *len = line_.size();
                return line_.data();
            }
        } else {
            char *p = start;
            while (char *lf = static_cast<char *>(std::memchr(p, '\n', end - p))) {
                if (lf > start && lf[-1] == '\r') {
                    size_t n = lf - 1 - start;
                    pos_ += (lf - start) + 1;
                    lineEnded_ = true;
                    if (!collecting) {
                        *len = n;
                        return start;
                    }
                    line_.append(start, n);
                    *len = line_.size();
                    return line_.data();
                }
                if (lf == start && collecting && !line_.empty() && line_.back() == '\r') {
                    line_.pop_back();
                    pos_ += 1;
                    lineEnded_ = true;
                    *len = line_.size();
                    return line_.data();
                }
                p = lf + 1;
            }
        }
        // No line end in the buffer: collect and read on.
        line_.append(start, end - start);
        pos_ = have_;
        collecting = true;
        if (line_.size() >= kMaxChunk) {
            if (mode_ == kBinary && line_.back() == '\r') {
                line_.pop_back();
                carryCR_ = true;
            }
            if (partial)
                *partial = true;
            *len = line_.size();
            return line_.data();
        }
    }
}

/*
 * SkipToLineStartingWith - a `c` begins a line when the byte before it is a
 * CR or a LF (a LF after a CR belongs to that CR's line end); the line
 * before then ends at that CR or LF, or at the CR of a CR LF. The two bytes
 * before each block are carried over, so a line end split between two
 * blocks counts like any other.
 */
bool CStreamTextReader::SkipToLineStartingWith(char c, ULONGLONG *lastLineEnd)
{
    ResolvePendingLF();
    if (pos_ == have_ && !Fill())
        return false;
    if (buf_[pos_] == c)
        return true;
    // Bytes before `floor` (where the line began) are not this line's;
    // `carried` holds the last two bytes of the block before (0: none).
    char carried[2] = {0, 0};
    size_t floor = pos_;
    size_t from = pos_ + 1;
    for (;;) {
        const char *base = buf_.get();
        auto before = [&](size_t i, size_t back) -> char {
            if (i < back)
                return carried[2 - back + i];
            return i - back >= floor ? base[i - back] : 0;
        };
        for (const char *p = base + from; (p = static_cast<const char *>(std::memchr(p, c, have_ - (p - base))));
             ++p) {
            size_t i = static_cast<size_t>(p - base);
            char b1 = before(i, 1);
            if (b1 != '\n' && b1 != '\r')
                continue;
            size_t back = b1 == '\n' && before(i, 2) == '\r' ? 2 : 1;
            *lastLineEnd = bufStart_ + i - back;
            pos_ = i;
            return true;
        }
        carried[0] = have_ >= 2 ? (have_ - 2 >= floor ? base[have_ - 2] : 0) : carried[1];
        carried[1] = base[have_ - 1];
        floor = 0;
        pos_ = have_;
        if (!Fill())
            return false;
        from = 0;
    }
}

ULONGLONG CStreamTextReader::Position()
{
    ResolvePendingLF();
    return bufStart_ + pos_ - (carryCR_ ? 1 : 0);
}

void CStreamTextReader::SeekTo(ULONGLONG pos)
{
    pendingLF_ = carryCR_ = false;
    if (pos >= bufStart_ && pos <= bufStart_ + have_) {
        pos_ = static_cast<size_t>(pos - bufStart_);
        return;
    }
    source_->Seek(pos);
    bufStart_ = pos;
    pos_ = have_ = 0;
    eof_ = false;
}
