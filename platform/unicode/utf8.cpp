// utf8.cpp - UTF-8 <-> UTF-16 with substitution of invalid input.
#include "platform/unicode/utf8.h"

namespace velt::charset {

// DecodeUtf8Sequence - the table of well-formed sequences: the lead byte
// fixes the length and the range of the second byte (E0, ED, F0 and F4 are
// narrower, which excludes overlong forms, surrogates and values above
// U+10FFFF); later bytes are 80..BF.
int DecodeUtf8Sequence(const unsigned char *p, size_t n, char32_t *cp)
{
    unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0;
        if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    char32_t v = b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if (static_cast<size_t>(i) >= n)
            return 0;
        unsigned char c = p[i];
        if (c < lo || c > hi)
            return -i;
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return len;
}

void AppendCodePointAsUtf16(char32_t cp, std::u16string &out)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.push_back(kReplacementChar);
    } else if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void AppendCodePointAsUtf8(char32_t cp, std::string &out)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

size_t AppendUtf8AsUtf16(std::string_view in, std::u16string &out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size(), i = 0, bad = 0;
    out.reserve(out.size() + n);
    while (i < n) {
        if (p[i] < 0x80) {  // fast path for ASCII
            out.push_back(p[i++]);
            continue;
        }
        char32_t cp;
        int r = DecodeUtf8Sequence(p + i, n - i, &cp);
        if (r > 0) {
            AppendCodePointAsUtf16(cp, out);
            i += r;
        } else {
            // A cut sequence at the very end is one bad subsequence too.
            out.push_back(kReplacementChar);
            ++bad;
            i += r < 0 ? static_cast<size_t>(-r) : n - i;
        }
    }
    return bad;
}

size_t AppendUtf16AsUtf8(std::u16string_view in, std::string &out)
{
    size_t n = in.size(), bad = 0;
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacementChar;
            ++bad;
        }
        AppendCodePointAsUtf8(c, out);
    }
    return bad;
}

std::u16string Utf8ToUtf16(std::string_view in)
{
    std::u16string out;
    AppendUtf8AsUtf16(in, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    AppendUtf16AsUtf8(in, out);
    return out;
}

bool IsValidUtf8(std::string_view in)
{
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size(), i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        int r = DecodeUtf8Sequence(p + i, n - i, &cp);
        if (r <= 0)
            return false;
        i += r;
    }
    return true;
}

size_t Utf8CutLength(std::string_view s, size_t limit)
{
    if (limit >= s.size())
        return s.size();
    // Step back over continuation bytes to the lead byte of the character
    // that limit would split. Only a lead whose sequence reaches past limit
    // moves the cut; stray continuation bytes (invalid input) belong to no
    // character, so text before them is never given up.
    auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t n = limit;
    while (n > 0 && (byte(n) & 0xC0) == 0x80 && limit - n < 3)
        --n;
    unsigned char lead = byte(n);
    size_t len = 1;
    if (lead >= 0xF0 && lead <= 0xF7)
        len = 4;
    else if (lead >= 0xE0 && lead <= 0xEF)
        len = 3;
    else if (lead >= 0xC0 && lead <= 0xDF)
        len = 2;
    return n < limit && n + len > limit ? n : limit;
}

size_t Utf16CutLength(std::u16string_view s, size_t limit)
{
    if (limit >= s.size())
        return s.size();
    if (limit > 0 && s[limit - 1] >= 0xD800 && s[limit - 1] <= 0xDBFF && s[limit] >= 0xDC00 &&
        s[limit] <= 0xDFFF)
        return limit - 1;
    return limit;
}

}  // namespace velt::charset
