// decoders.h - the transfer decoders used while parsing.
//
// Each decoder owns the writer into one body and turns the encoded bytes
// that the parser feeds it into the decoded body. The parser feeds a body
// line by line: the line break between two lines arrives as CR LF.
//   CBaseDecoder     - plain copy (7bit, 8bit, binary, anything unknown)
//   CBase64Decoder   - Base64; bytes outside the alphabet are skipped
//   CQDecoder        - quoted-printable; "=" at a line end joins the lines
//   CUUDecoder       - uuencode, one whole line per Write; line breaks are
//                      ignored and lines that are not valid uuencode dropped
// Flush hands everything decoded to the body (CIOException on failure).
// Decoders never read past what they were given and keep only a few bytes
// of state, so a body of any size is decoded in bounded memory.
#pragma once

#include "mime/lazy_writer.h"

#include <cstddef>
#include <memory>

class CBaseDecoder {
public:
    explicit CBaseDecoder(std::unique_ptr<CLazyWriter> writer) : writer_(std::move(writer)) {}
    virtual ~CBaseDecoder() = default;
    CBaseDecoder(const CBaseDecoder &) = delete;
    CBaseDecoder &operator=(const CBaseDecoder &) = delete;

    // Write - a block of encoded bytes.
    virtual void Write(const char *data, size_t len) { writer_->Write(data, len); }
    // Put - one encoded byte.
    virtual void Put(char c) { writer_->Put(c); }
    // Flush - everything decoded so far into the body; called at the end
    // of the body, so a decoder also decodes what it still holds.
    virtual void Flush() { writer_->Flush(); }

protected:
    CLazyWriter &Out() { return *writer_; }

private:
    std::unique_ptr<CLazyWriter> writer_;
};

class CBase64Decoder : public CBaseDecoder {
public:
    using CBaseDecoder::CBaseDecoder;
    void Write(const char *data, size_t len) override;
    void Put(char c) override;
    // Flush - a last group of 2 or 3 characters, unpadded, still gives its
    // 1 or 2 bytes.
    void Flush() override;

private:
    void Take(unsigned char v, unsigned char *out, size_t &used);

    unsigned char group_[4] = {};  // alphabet indexes; 64 stands for "="
    int count_ = 0;                // characters in group_
};

class CQDecoder : public CBaseDecoder {
public:
    using CBaseDecoder::CBaseDecoder;
    void Write(const char *data, size_t len) override;
    void Put(char c) override { Write(&c, 1); }

private:
    // Escape state: after "=", blanks that may precede a soft line break
    // (transport padding) and then up to two more bytes.
    bool escape_ = false;
    char pair_[2] = {};
    int count_ = 0;        // bytes in pair_
    char blanks_[16] = {}; // blanks seen right after "="
    int blankCount_ = 0;
};

class CUUDecoder : public CBaseDecoder {
public:
    using CBaseDecoder::CBaseDecoder;
    // Write - one whole line (a CR LF pair alone is a line break: ignored).
    void Write(const char *data, size_t len) override;
    // Put - only CR and LF, which are ignored; any other byte raises
    // CNotImplException.
    void Put(char c) override;
};

// IsUULine - whether a line is valid uuencode: its length character gives
// n bytes (1-63), the characters after it lie in 0x20-0x60 and are at least
// as many as n bytes need (a missing last group character counts as 0),
// and anything past the groups that n fills is blanks (padding) or at most
// one more character. A line of only "`" or a blank (n = 0) is valid too.
bool IsUULine(const char *line, size_t len);
