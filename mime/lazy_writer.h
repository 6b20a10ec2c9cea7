// lazy_writer.h - buffered byte writers of the MIME library.
//
// A writer collects bytes in a 128 KB buffer and hands them to its target
// when the buffer is full or on Flush: CLazyStreamWriter writes to an
// IStream, CLazyFileWriter to a file descriptor. Flush raises CIOException
// with the HRESULT of a failed write; the destructor flushes too but never
// throws (a failure there is dropped), so a caller that must know whether
// everything arrived calls Flush before letting the writer go.
//
// With dot-stuffing on, every "." that begins a line (the first byte
// written, or the byte after a LF) is written twice, whatever the byte
// comes from (header, boundary, body of any transfer encoding); this is
// the one place where the library stuffs, so each line start is stuffed
// exactly once.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

struct IStream;

class CLazyWriter {
public:
    static constexpr size_t kBufferSize = 0x20000;

    virtual ~CLazyWriter() = default;
    CLazyWriter(const CLazyWriter &) = delete;
    CLazyWriter &operator=(const CLazyWriter &) = delete;

    // Put - one byte.
    void Put(char c)
    {
        if (stuff_) {
            if (atLineStart_ && c == '.')
                PutRaw('.');
            atLineStart_ = (c == '\n');
        }
        PutRaw(c);
    }
    // Write - a block of bytes.
    void Write(const void *data, size_t len)
    {
        if (stuff_)
            WriteStuffed(static_cast<const char *>(data), len);
        else
            WriteRaw(static_cast<const char *>(data), len);
    }
    void Write(const char *text) { Write(text, std::strlen(text)); }
    // Space, Commit - write in place: Space gives room for len bytes
    // (at most kBufferSize) at the end of the buffer, flushing first when
    // needed; Commit(len) adds the first len bytes written there. Only for
    // bytes without any "." (Base64 text), which dot-stuffing leaves alone.
    char *Space(size_t len)
    {
        if (kBufferSize - used_ < len)
            Flush();
        return buf_.get() + used_;
    }
    void Commit(size_t len)
    {
        if (len == 0)
            return;
        used_ += len;
        atLineStart_ = buf_[used_ - 1] == '\n';
    }
    // Flush - hand the buffered bytes to the target (CIOException on failure).
    void Flush();
    // SetDotStuffing - turn dot-stuffing on or off; the next byte counts as
    // the start of a line when turned on.
    void SetDotStuffing(bool on)
    {
        stuff_ = on;
        atLineStart_ = true;
    }

protected:
    // CLazyWriter - allocate the buffer; CAllocException with the text when
    // that fails.
    explicit CLazyWriter(const char16_t *allocFailure);
    // Emit - write the bytes to the target or raise CIOException.
    virtual void Emit(const char *data, size_t len) = 0;
    // FlushQuietly - the destructors' flush: failures are dropped.
    void FlushQuietly() noexcept;

private:
    void PutRaw(char c)
    {
        if (used_ == kBufferSize)
            Flush();
        buf_[used_++] = c;
    }
    void WriteRaw(const char *data, size_t len);
    void WriteStuffed(const char *data, size_t len);

    std::unique_ptr<char[]> buf_;  // kBufferSize bytes
    size_t used_ = 0;              // bytes in buf_
    bool stuff_ = false;           // dot-stuffing on
    bool atLineStart_ = true;      // next byte begins a line (stuffing only)
};

// CLazyStreamWriter - a writer into an IStream (one reference held).
class CLazyStreamWriter : public CLazyWriter {
public:
    explicit CLazyStreamWriter(IStream *target);
    ~CLazyStreamWriter() override;

protected:
    void Emit(const char *data, size_t len) override;

private:
    IStream *target_;
};

// CLazyStringWriter - a writer that appends to a string (not owned).
class CLazyStringWriter : public CLazyWriter {
public:
    explicit CLazyStringWriter(std::string *target)
        : CLazyWriter(u"Initializing StringWriter's buffer"), target_(target) {}
    ~CLazyStringWriter() override { FlushQuietly(); }

protected:
    void Emit(const char *data, size_t len) override { target_->append(data, len); }

private:
    std::string *target_;
};

// CLazyFileWriter - a writer into a file descriptor (not owned).
class CLazyFileWriter : public CLazyWriter {
public:
    explicit CLazyFileWriter(int fd) : CLazyWriter(u"Initializing FileWriter's buffer"), fd_(fd) {}
    ~CLazyFileWriter() override { FlushQuietly(); }

protected:
    void Emit(const char *data, size_t len) override;

private:
    int fd_;
};
