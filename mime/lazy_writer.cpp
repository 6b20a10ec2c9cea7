// lazy_writer.cpp - the buffered writers (see lazy_writer.h).
#include "mime/lazy_writer.h"

#include "mime/exceptions.h"
#include "platform/com/stream.h"
#include "platform/core/lasterror.h"

#include <cerrno>
#include <new>
#include <unistd.h>

// CLazyWriter - allocate the buffer.
CLazyWriter::CLazyWriter(const char16_t *allocFailure)
{
    buf_.reset(new (std::nothrow) char[kBufferSize]);
    if (!buf_)
        throw CAllocException(allocFailure);
}

// Flush - hand over what is buffered; the buffer is empty afterwards even
// when the target fails, so a failed flush is not repeated by the destructor.
void CLazyWriter::Flush()
{
    if (used_ == 0)
        return;
    size_t n = used_;
    used_ = 0;
    Emit(buf_.get(), n);
}

void CLazyWriter::FlushQuietly() noexcept
{
    try {
        Flush();
    } catch (...) {
        // A destructor must not throw: the caller that cares has flushed.
    }
}

// WriteRaw - copy into the buffer, flushing whenever it fills; blocks larger
// than the buffer go to the target directly.
void CLazyWriter::WriteRaw(const char *data, size_t len)
{
    if (len >= kBufferSize) {
        Flush();
        Emit(data, len);
        return;
    }
    while (len > 0) {
        if (used_ == kBufferSize)
            Flush();
        size_t n = kBufferSize - used_;
        if (n > len)
            n = len;
        std::memcpy(buf_.get() + used_, data, n);
        used_ += n;
        data += n;
        len -= n;
    }
}

// WriteStuffed - copy line by line, doubling a "." at each line start; a
// block without any "." (Base64 text) is copied whole.
void CLazyWriter::WriteStuffed(const char *data, size_t len)
{
    if (len == 0)
        return;
    if (!std::memchr(data, '.', len)) {
        WriteRaw(data, len);
        atLineStart_ = data[len - 1] == '\n';
        return;
    }
    const char *p = data;
    const char *end = data + len;
    while (p < end) {
        if (atLineStart_ && *p == '.')
            PutRaw('.');
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
        if (!nl) {
            WriteRaw(p, end - p);
            atLineStart_ = false;
            return;
        }
        WriteRaw(p, nl + 1 - p);
        atLineStart_ = true;
        p = nl + 1;
    }
}

// Emit - write everything to the descriptor, retrying short writes.
void CLazyFileWriter::Emit(const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd_, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CIOException(HRESULT_FROM_WIN32(Win32ErrorFromErrno(errno)));
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

CLazyStreamWriter::CLazyStreamWriter(IStream *target)
    : CLazyWriter(u"Initializing StreamWriter's buffer"), target_(target)
{
    target_->AddRef();
}

CLazyStreamWriter::~CLazyStreamWriter()
{
    FlushQuietly();
    target_->Release();
}

// Emit - IStream::Write takes at most 4 GB at a time; write in pieces.
void CLazyStreamWriter::Emit(const char *data, size_t len)
{
    while (len > 0) {
        ULONG piece = len > 0x40000000u ? 0x40000000u : static_cast<ULONG>(len);
        ULONG done = 0;
        HRESULT hr = target_->Write(data, piece, &done);
        if (FAILED(hr))
            throw CIOException(hr);
        if (done == 0)
            throw CIOException(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        data += done;
        len -= done;
    }
}
