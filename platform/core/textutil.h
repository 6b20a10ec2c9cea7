// textutil.h - zero-terminated text helpers for narrow and UTF-16 text.
//
// The C library's wcs* functions work on wchar_t (4 bytes here), so UTF-16
// text needs its own. These templates serve char and char16_t alike.
// Case folding is ASCII-only and locale-independent (A-Z <-> a-z), which is
// what names, ids, headers and domains need. Every function accepts null
// text as empty and never writes beyond the sizes it is given.
#pragma once

#include <cstddef>
#include <type_traits>

namespace velt::platform {

// ToLowerAscii / ToUpperAscii - fold A-Z / a-z, leave everything else.
template <class Ch>
constexpr Ch ToLowerAscii(Ch c) { return c >= 'A' && c <= 'Z' ? static_cast<Ch>(c - 'A' + 'a') : c; }
template <class Ch>
constexpr Ch ToUpperAscii(Ch c) { return c >= 'a' && c <= 'z' ? static_cast<Ch>(c - 'a' + 'A') : c; }

// Unit - a character as an unsigned value (bytes above 127 sort high).
inline unsigned Unit(char c) { return static_cast<unsigned char>(c); }
inline unsigned Unit(char16_t c) { return c; }

// StrLen - characters before the terminator (0 for null).
template <class Ch>
size_t StrLen(const Ch *s)
{
    size_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

// StrCmp - -1, 0 or 1, characters compared as unsigned values.
template <class Ch>
int StrCmp(const Ch *a, const Ch *b)
{
    static const Ch empty[1] = {0};
    a = a ? a : empty;
    b = b ? b : empty;
    for (;; ++a, ++b) {
        if (Unit(*a) != Unit(*b))
            return Unit(*a) < Unit(*b) ? -1 : 1;
        if (!*a)
            return 0;
    }
}

// StrNICmpAscii - compare at most n characters with ASCII case folding;
// the result is the difference of the first folded characters that differ.
template <class Ch>
int StrNICmpAscii(const Ch *a, const Ch *b, size_t n)
{
    static const Ch empty[1] = {0};
    a = a ? a : empty;
    b = b ? b : empty;
    for (size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(Unit(ToLowerAscii(a[i]))) - static_cast<int>(Unit(ToLowerAscii(b[i])));
        if (d != 0 || !a[i])
            return d;
    }
    return 0;
}

// StrICmpAscii - StrNICmpAscii over the whole texts.
template <class Ch>
int StrICmpAscii(const Ch *a, const Ch *b) { return StrNICmpAscii(a, b, static_cast<size_t>(-1)); }

// StrChr / StrRChr - first / last occurrence of c (not the terminator), or null.
template <class Ch>
Ch *StrChr(Ch *s, std::remove_const_t<Ch> c)
{
    for (; s && *s; ++s)
        if (*s == c)
            return s;
    return nullptr;
}
template <class Ch>
Ch *StrRChr(Ch *s, std::remove_const_t<Ch> c)
{
    Ch *last = nullptr;
    for (; s && *s; ++s)
        if (*s == c)
            last = s;
    return last;
}

// StrStr - first occurrence of `what` in s (s itself for an empty `what`),
// or null; with foldCase the comparison folds ASCII case.
template <class Ch>
Ch *StrStr(Ch *s, const std::remove_const_t<Ch> *what, bool foldCase = false)
{
    if (!s || !what)
        return nullptr;
    size_t n = StrLen(what);
    for (; *s || n == 0; ++s) {
        size_t i = 0;
        while (i < n && s[i] && (foldCase ? ToLowerAscii(s[i]) == ToLowerAscii(what[i]) : s[i] == what[i]))
            ++i;
        if (i == n)
            return s;
        if (!*s)
            break;
    }
    return nullptr;
}

// StrCopy - copy src into dst of `size` characters, cut to size - 1 and
// terminated; returns the length of src. Nothing is written for size 0.
// (The cut counts characters; byte limits of UTF-8 text that must stay whole
// use velt::charset::Utf8CutLength.)
template <class Ch>
size_t StrCopy(Ch *dst, size_t size, const Ch *src)
{
    size_t n = StrLen(src);
    if (!dst || size == 0)
        return n;
    size_t m = n < size - 1 ? n : size - 1;
    for (size_t i = 0; i < m; ++i)
        dst[i] = src[i];
    dst[m] = 0;
    return n;
}

}  // namespace velt::platform
