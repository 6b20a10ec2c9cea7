// charset.h - charset names, code pages, and conversion of text in any
// registered code page to and from UTF-16.
//
// This module takes the place of the platform's multi-language service. It
// has three parts:
//   1. Names: charset names and aliases (case-insensitive, as they appear in
//      MIME headers and HTML) map to Windows code-page numbers and back.
//   2. Converters: a process-wide table of code page -> converter factories.
//      This file's own code pages are UTF-8 (65001), windows-1252 (1252) and
//      us-ascii (20127). Other modules add code pages in files of their own
//      with RegisterCodePage or a static CodePageRegistrar, and add names with
//      RegisterCharsetName; nothing here needs editing for that. (A
//      registrar in a file nothing refers to runs only when the program
//      keeps that file: give the registrar an extern "C" name and add it to
//      the platform library's --undefined link options in CMakeLists.txt.)
//   3. Conversion: whole-buffer (DecodeText, EncodeText) and streaming
//      (Decoder, Encoder fed in blocks), plus the Win32-style entry points in
//      multibyte.h.
//
// Substitution rules (never fail a whole text on one bad byte):
//   - decoding: a byte sequence that is invalid in the code page becomes
//     U+FFFD; windows-1252 decodes every byte (0x81, 0x8D, 0x8F, 0x90, 0x9D
//     to the C1 controls of the same value).
//   - encoding: a character the code page cannot hold becomes '?', a lone
//     surrogate becomes U+FFFD in UTF-8 and '?' elsewhere.
//   - "unknown": decoding with code page 0, an unregistered code page, or
//     us-ascii text that has 8-bit bytes reads the bytes as UTF-8 when they
//     are valid UTF-8 and as windows-1252 otherwise (mail is often labelled
//     wrongly; both guesses keep every byte readable).
// Every Decoder and Encoder counts its substitutions, so callers that must
// refuse bad input (MB_ERR_INVALID_CHARS) can.
//
// Threads: the tables are guarded; any thread may register, look up and
// convert. A Decoder or Encoder object belongs to one thread at a time.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Code-page numbers the program names (Windows numbers).
enum : UINT {
    CP_ACP = 0,        // the ANSI code page: UTF-8 here (see multibyte.h)
    CP_OEMCP = 1,      // treated as the ANSI code page
    CP_UTF16LE = 1200,
    CP_UTF16BE = 1201,
    CP_WINDOWS_1252 = 1252,
    CP_US_ASCII = 20127,
    CP_UTF7 = 65000,
    CP_UTF8 = 65001,
};

namespace velt::charset {

// Decoder - bytes of one code page to UTF-16, fed block by block.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Decode - convert n bytes, appending to out. A sequence cut at the end
    // of the block is held and completed by the next block.
    virtual void Decode(const char *data, size_t n, std::u16string &out) = 0;
    // Finish - end of the text: held bytes become U+FFFD (or are decoded, for
    // code pages that decide at the end). The decoder is then ready for a new
    // text.
    virtual void Finish(std::u16string &out) = 0;
    // substitutions - U+FFFD written so far for invalid input.
    size_t substitutions() const { return substitutions_; }

protected:
    size_t substitutions_ = 0;
};

// Encoder - UTF-16 to the bytes of one code page, fed block by block.
class Encoder {
public:
    virtual ~Encoder() = default;
    // Encode - convert n characters, appending to out. A high surrogate at the
    // end of the block is held for the next block.
    virtual void Encode(const char16_t *text, size_t n, std::string &out) = 0;
    // Finish - end of the text: a held surrogate is substituted; stateful
    // encodings return to their initial state.
    virtual void Finish(std::string &out) = 0;
    // substitutions - characters that could not be held and were replaced.
    size_t substitutions() const { return substitutions_; }

protected:
    size_t substitutions_ = 0;
};

// Factories of one code page. Either may be null (a decode-only code page).
using DecoderFactory = std::unique_ptr<Decoder> (*)(UINT codePage);
using EncoderFactory = std::unique_ptr<Encoder> (*)(UINT codePage);

// RegisterCodePage - make cp convertible. A later registration of the same
// code page replaces the earlier one. False for code page 0.
bool RegisterCodePage(UINT cp, DecoderFactory decoder, EncoderFactory encoder);

// RegisterCharsetName - map a charset name (case-insensitive) to cp. The
// first name registered for a code page is its preferred name, returned by
// CharsetFromCodePage. False for an empty name or code page 0.
bool RegisterCharsetName(std::string_view name, UINT cp);

// CodePageRegistrar - registers code pages and names from a static object:
//   static const velt::charset::CodePageRegistrar reg([] { RegisterCodePage(...); });
class CodePageRegistrar {
public:
    explicit CodePageRegistrar(void (*registerAll)()) { registerAll(); }
};

// CodePageFromCharset - the code page of a charset name, ignoring case,
// surrounding blanks and quotes; 0 when the name is unknown.
UINT CodePageFromCharset(std::string_view name);

// CharsetFromCodePage - the preferred charset name of cp, or "" when unknown.
std::string CharsetFromCodePage(UINT cp);

// IsCodePageConvertible - true when a converter for cp is registered (both
// directions when `encode` is true, decoding otherwise).
bool IsCodePageConvertible(UINT cp, bool encode = false);

// MakeDecoder - a decoder for cp; never null: code page 0 and unregistered
// code pages give the "unknown" decoder (UTF-8 if valid, else windows-1252).
std::unique_ptr<Decoder> MakeDecoder(UINT cp);

// MakeEncoder - an encoder for cp, null when none is registered. Code page 0
// (the ANSI code page) encodes as UTF-8.
std::unique_ptr<Encoder> MakeEncoder(UINT cp);

// DecodeText - the whole text in UTF-16 (MakeDecoder's rules); the number of
// substitutions goes to *substitutions when given.
std::u16string DecodeText(UINT cp, std::string_view bytes, size_t *substitutions = nullptr);

// EncodeText - the whole text in cp into *out; false (out untouched) when no
// encoder for cp is registered.
bool EncodeText(UINT cp, std::u16string_view text, std::string *out, size_t *substitutions = nullptr);

// DecodeWindows1252Byte - the UTF-16 character of one windows-1252 byte.
char16_t DecodeWindows1252Byte(unsigned char b);

}  // namespace velt::charset
