// utf8.h - UTF-8 <-> UTF-16, the conversions every other part of the system
// stands on (the ANSI code page is UTF-8).
//
// Contract: conversions never fail. Each maximal invalid UTF-8 subsequence
// (a stray continuation byte, a cut sequence, an overlong form, an encoded
// surrogate, a value above U+10FFFF) becomes one U+FFFD; a lone UTF-16
// surrogate becomes U+FFFD. The functions return how many substitutions
// they made, so callers that must refuse bad input can. Thread-safe (no
// state).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::charset {

constexpr char16_t kReplacementChar = 0xFFFD;

// DecodeUtf8Sequence - look at one sequence at the start of p[0..n).
// Returns its length (> 0) with the code point in *cp; -k when the first k
// bytes are a maximal invalid subsequence (k >= 1); 0 when the bytes are a
// valid but incomplete start (more bytes are needed). n must be >= 1.
int DecodeUtf8Sequence(const unsigned char *p, size_t n, char32_t *cp);

// AppendUtf8AsUtf16 - append the UTF-16 form of `in` to out; returns the
// number of U+FFFD substituted (a cut sequence at the end counts as one).
size_t AppendUtf8AsUtf16(std::string_view in, std::u16string &out);

// AppendUtf16AsUtf8 - append the UTF-8 form of `in` to out; returns the number
// of lone surrogates written as U+FFFD.
size_t AppendUtf16AsUtf8(std::u16string_view in, std::string &out);

// AppendCodePointAsUtf8 / AppendCodePointAsUtf16 - one code point (invalid
// values, surrogates included, give U+FFFD).
void AppendCodePointAsUtf8(char32_t cp, std::string &out);
void AppendCodePointAsUtf16(char32_t cp, std::u16string &out);

// Utf8ToUtf16 / Utf16ToUtf8 - whole-text forms of the two above.
std::u16string Utf8ToUtf16(std::string_view in);
std::string Utf16ToUtf8(std::u16string_view in);

// IsValidUtf8 - true when every byte sequence is valid UTF-8.
bool IsValidUtf8(std::string_view in);

// Utf8CutLength - the largest n <= limit such that s[0..n) does not end in
// the middle of a UTF-8 sequence (used to cut byte-limited text).
size_t Utf8CutLength(std::string_view s, size_t limit);

// Utf16CutLength - the largest n <= limit that does not split a surrogate pair.
size_t Utf16CutLength(std::u16string_view s, size_t limit);

}  // namespace velt::charset
