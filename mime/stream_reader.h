// stream_reader.h - CStreamTextReader, the buffered byte and line reader of
// the MIME library.
//
// The reader pulls its source (an IStream or a file descriptor) through a
// 64 KB buffer and hands out bytes and lines. In text line mode a CR, a LF
// or CR LF ends a line; in binary line mode only CR LF does, and lone CR and
// LF bytes stay data. A line that lies inside the buffer is returned where
// it stands; one that crosses the buffer's end is collected in a line
// buffer that grows geometrically. A line longer than kMaxChunk is handed
// out in pieces of kMaxChunk bytes, each marked as partial, so a hostile
// message without line ends never costs more than that much memory.
//
// Read failures raise CIOException. When the reader is destroyed the
// source is positioned right after the last byte consumed.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>
#include <memory>
#include <string>

struct IStream;

class CStreamTextReader {
public:
    static constexpr size_t kBufferSize = 0x10000;
    static constexpr size_t kMaxChunk = 0x40000;

    enum LineMode { kBinary = 0, kText = 1 };

    CStreamTextReader();
    ~CStreamTextReader();
    CStreamTextReader(const CStreamTextReader &) = delete;
    CStreamTextReader &operator=(const CStreamTextReader &) = delete;

    // Attach - read from this stream (a reference is held), starting at its
    // current position.
    void Attach(IStream *stream);
    // AttachRange - read the bytes begin..end of this stream (a reference is
    // held), starting at begin. The stream's own position is left as it is
    // found, before and after every read, so others may use it meanwhile.
    void AttachRange(IStream *stream, ULONGLONG begin, ULONGLONG end);
    // AttachFile - read from this descriptor (not owned), starting at its
    // current position.
    void AttachFile(int fd);

    // GetChar - the next byte, or -1 at the end of the input.
    int GetChar();
    // PeekChar - the next byte without consuming it, or -1.
    int PeekChar();
    // Read - up to len bytes; fewer only at the end of the input.
    size_t Read(char *out, size_t len);
    // ReadBlock - the next bytes as they stand in the reader's buffer (at
    // most kBufferSize), without a copy; *len is 0 only at the end of the
    // input. Valid until the next call on the reader.
    const char *ReadBlock(size_t *len);
    // ReadLine - the next line without its line end; valid until the next
    // call on the reader. *partial is set when the line goes on in the next
    // piece (it was longer than kMaxChunk). At the end of the input the
    // bytes read so far are returned (possibly none) and AtEnd() is true.
    const char *ReadLine(size_t *len, bool *partial = nullptr);
    // SkipToLineStartingWith - in text line mode, at the start of a line:
    // consume whole lines up to the next line whose first byte is `c`,
    // which is left to be read. True when such a line was found; false at
    // the end of the input, everything consumed. When lines were skipped
    // before that line, *lastLineEnd gets the offset where the last of them
    // ends (before its line end). Lines are found with memchr for `c`, so
    // text without `c` is passed over at memory speed.
    bool SkipToLineStartingWith(char c, ULONGLONG *lastLineEnd);
    // LineEnded - whether the last line read ended at a line end (not at
    // the end of the input, not as a partial piece).
    bool LineEnded() const { return lineEnded_; }
    // AtEnd - the end of the input was reached and nothing is buffered.
    bool AtEnd() const { return eof_ && pos_ == have_ && !pendingLF_; }

    void SetLineMode(LineMode mode) { mode_ = mode; }
    LineMode GetLineMode() const { return mode_; }

    // Position - the offset in the source of the next byte to be consumed.
    ULONGLONG Position();
    // SeekTo - continue reading at this offset of the source.
    void SeekTo(ULONGLONG pos);

    // Source - where bytes come from; the reader owns it.
    struct Source {
        virtual ~Source() = default;
        // Read - up to len bytes, 0 at the end; CIOException on failure.
        virtual size_t Read(char *out, size_t len) = 0;
        // Seek - move to an absolute offset; CIOException on failure.
        virtual void Seek(ULONGLONG pos) = 0;
        // Tell - the current offset; CIOException on failure.
        virtual ULONGLONG Tell() = 0;
    };

private:
    bool Fill();
    void ResolvePendingLF();
    void Attach(std::unique_ptr<Source> source);

    std::unique_ptr<Source> source_;
    std::unique_ptr<char[]> buf_;  // kBufferSize bytes
    size_t pos_ = 0;               // next byte in buf_
    size_t have_ = 0;              // bytes in buf_
    ULONGLONG bufStart_ = 0;       // source offset of buf_[0]
    std::string line_;             // a line that crosses the buffer's end
    bool eof_ = false;             // the source gave no more bytes
    bool pendingLF_ = false;       // a CR ended the last line: skip one LF
    bool carryCR_ = false;
    bool lineEnded_ = false;       // the last line stopped at its line end         // a piece ended in CR (binary mode): it leads the next
    LineMode mode_ = kBinary;
};
