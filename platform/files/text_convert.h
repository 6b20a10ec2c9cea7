// text_convert.h - UTF-16 <-> UTF-8 for the system layer's names and paths.
//
// The ANSI code page is UTF-8, so A/W conversions of names (files, registry
// keys, mutexes, services) are lossless for valid text. An unpaired surrogate
// or an invalid UTF-8 sequence becomes U+FFFD; nothing fails.
#pragma once

#include "platform/core/wintypes.h"

#include <string>
#include <string_view>

namespace velt::platform {

// Utf8FromUtf16 - the UTF-8 form of wide text (null gives "").
std::string Utf8FromUtf16(std::u16string_view w);
std::string Utf8FromUtf16(LPCWSTR w);

// Utf16FromUtf8 - the wide form of UTF-8 text (null gives u"").
std::u16string Utf16FromUtf8(std::string_view s);
std::u16string Utf16FromUtf8(LPCSTR s);

// NativePath - a path as the file system takes it: UTF-8, with every
// backslash turned into a slash (paths from configuration and peers are
// written the Windows way; our own names never contain a backslash).
std::string NativePath(LPCWSTR path);
std::string NativePath(LPCSTR path);

// CopyToWide / CopyToNarrow - copy text into a caller's buffer of `size`
// characters, cut to fit (never inside a character) and terminated. Return
// the number of characters copied without the terminator; 0 for size 0.
size_t CopyToWide(std::u16string_view text, LPWSTR buffer, size_t size);
size_t CopyToNarrow(std::string_view text, LPSTR buffer, size_t size);

}  // namespace velt::platform
