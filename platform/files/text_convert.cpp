// text_convert.cpp - names and paths between the A and W forms (over the charset module).
#include "platform/files/text_convert.h"

#include "platform/unicode/utf8.h"

namespace velt::platform {

// Converts names and paths between UTF-16 and UTF-8 through the charset module, mapping null
// pointers to empty strings; NativePath also turns each backslash into a slash, the wide form
// going through UTF-8 first, and the Copy functions fill caller buffers cut to fit and terminated.
std::string Utf8FromUtf16(std::u16string_view w) { return velt::charset::Utf16ToUtf8(w); }

std::string Utf8FromUtf16(LPCWSTR w) { return w ? Utf8FromUtf16(std::u16string_view(w)) : std::string(); }

std::u16string Utf16FromUtf8(std::string_view s) { return velt::charset::Utf8ToUtf16(s); }

std::u16string Utf16FromUtf8(LPCSTR s) { return s ? Utf16FromUtf8(std::string_view(s)) : std::u16string(); }

std::string NativePath(LPCSTR path)
{
    std::string p = path ? path : "";
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return p;
}

std::string NativePath(LPCWSTR path) { return NativePath(Utf8FromUtf16(path).c_str()); }

size_t CopyToWide(std::u16string_view text, LPWSTR buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    // Cutting to size - 1 keeps one slot for the terminator written at buffer[n]; size 1 gives an
    // empty string.
    size_t n = velt::charset::Utf16CutLength(text, size - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

size_t CopyToNarrow(std::string_view text, LPSTR buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    // The same cut as CopyToWide, counted in bytes instead of UTF-16 units.
    size_t n = velt::charset::Utf8CutLength(text, size - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
    return n;
}

}  // namespace velt::platform
