// format.h - printf-style formatting of narrow (UTF-8) and wide (UTF-16)
// text with the platform's rules.
//
// The rules are the ones the program's format strings are written for:
//   - In a narrow format %s is a narrow string and %S a wide one; in a wide
//     format %s is wide and %S narrow. %hs / %hc are always narrow, %ls,
//     %ws, %lc, %wc always wide. %c / %C follow %s / %S. Strings of the
//     other width are converted (UTF-8 <-> UTF-16, bad input as U+FFFD); a
//     null string prints "(null)". A precision limits a string to that many
//     characters of the source; a narrow string is never cut inside a
//     UTF-8 sequence.
//   - Integer sizes: none, h, hh as in C; l and I32 are 32 bits (LONG,
//     DWORD); ll, I64 and q are 64 bits; I, z, t and j are pointer-sized.
//     d i u o x X, flags - + space # 0, width, precision and * work as in C.
//   - e E f F g G a A take a double (L: long double); %p prints the pointer
//     as upper-case hexadecimal digits of pointer width; %% a percent sign.
//   - %n writes nothing (its argument is skipped): a format must not write
//     into memory. An unknown conversion prints its character.
//
// Entry points (all thread-safe, no state):
//   FormatString  - the whole result as a string (no limit).
//   FormatBuffer  - into buf of `size` characters, terminator included. The
//                   result is the number of characters written (without the
//                   terminator), or -1 when the text was cut to fit: it is
//                   then cut at a character boundary and still terminated.
//                   With size 0 nothing is written and the result is -1
//                   (unless the text is empty).
// There is no compile-time check of the arguments (the %s/%S rules differ
// from the C library's), so format strings are constants of the program.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace velt::platform {

std::string FormatString(const char *fmt, ...);
std::u16string FormatString(const char16_t *fmt, ...);
std::string VFormatString(const char *fmt, va_list ap);
std::u16string VFormatString(const char16_t *fmt, va_list ap);

int FormatBuffer(char *buf, size_t size, const char *fmt, ...);
int FormatBuffer(char16_t *buf, size_t size, const char16_t *fmt, ...);
int VFormatBuffer(char *buf, size_t size, const char *fmt, va_list ap);
int VFormatBuffer(char16_t *buf, size_t size, const char16_t *fmt, va_list ap);

// CopyCut - copy text into buf of `size` characters (terminator included),
// cut at a character boundary; the FormatBuffer result convention.
int CopyCut(char *buf, size_t size, const std::string &text);
int CopyCut(char16_t *buf, size_t size, const std::u16string &text);

}  // namespace velt::platform
