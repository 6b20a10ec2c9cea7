// format.cpp - the printf-style formatter of narrow and wide text.
//
// One template walks the format; numbers are produced by the C library's
// snprintf from a rebuilt narrow specification (always with a size modifier
// of our choosing, so the C library's own rules for l and %S never apply),
// strings are handled here.
#include "platform/core/format.h"

#include "platform/unicode/utf8.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

namespace velt::platform {

namespace {

using velt::charset::AppendUtf16AsUtf8;
using velt::charset::AppendUtf8AsUtf16;

void AppendAscii(std::string &out, const char *s, size_t n) { out.append(s, n); }
// Zero-extends each byte to a UTF-16 unit without UTF-8 decoding, which leaves snprintf's ASCII
// output unchanged.
void AppendAscii(std::u16string &out, const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(s[i]));
}

constexpr int kMaxCount = 100000;  // the largest width or precision honoured

// Spec - one parsed conversion specification.
struct Spec {
    // Each flag character is stored once, in the order it was first seen.
    std::string flags;
    // -1 means absent for both width and precision; a negative '*' width becomes the '-' flag plus
    // its magnitude.
    int width = -1;
    int precision = -1;
    // kPtr and kLongDouble also select the 64-bit integer read in Integer; kLongDouble alone
    // changes the floating read.
    enum Size { kDefault, kChar, kShort, k32, k64, kPtr, kLongDouble } size = kDefault;
    int strWidth = 0;  // 0 = by conversion letter, 1 = narrow, 2 = wide
    char conv = 0;
};

// Pad - write text with the width and the '-' flag of spec.
template <class Ch>
void Pad(std::basic_string<Ch> &out, const std::basic_string<Ch> &text, const Spec &spec)
{
    // Width counts output code units, so a two-byte UTF-8 character counts as two in a narrow
    // result. Only '-' is honoured here; '0' and the other flags do not affect strings.
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    bool left = spec.flags.find('-') != std::string::npos;
    if (!left && text.size() < width)
        out.append(width - text.size(), Ch(' '));
    out += text;
    if (left && text.size() < width)
        out.append(width - text.size(), Ch(' '));
}

// ConvertString - a narrow or wide string argument, limited by the precision
// (counted in source characters) and converted to the output width.
std::string ConvertString(const char *s, int precision, std::string *)
{
    // The unused pointer parameter only selects the result type by overload; callers pass nullptr
    // or &text, and it is never dereferenced.
    size_t n = std::strlen(s);
    // The cut runs only when the precision is shorter than the string; precision 0 gives an empty
    // string.
    if (precision >= 0 && static_cast<size_t>(precision) < n)
        n = velt::charset::Utf8CutLength(std::string_view(s, n), static_cast<size_t>(precision));
    return std::string(s, n);
}
std::u16string ConvertString(const char *s, int precision, std::u16string *)
{
    std::u16string out;
    // The text is cut first and then converted, so the precision applies to the source text, not
    // to the output.
    AppendUtf8AsUtf16(ConvertString(s, precision, static_cast<std::string *>(nullptr)), out);
    return out;
}
std::u16string ConvertString(const char16_t *s, int precision, std::u16string *)
{
    size_t n = std::char_traits<char16_t>::length(s);
    if (precision >= 0 && static_cast<size_t>(precision) < n)
        n = velt::charset::Utf16CutLength(std::u16string_view(s, n), static_cast<size_t>(precision));
    return std::u16string(s, n);
}
std::string ConvertString(const char16_t *s, int precision, std::string *)
{
    // As in the narrow case, the cut happens before conversion, in UTF-16 source units.
    std::string out;
    AppendUtf16AsUtf8(ConvertString(s, precision, static_cast<std::u16string *>(nullptr)), out);
    return out;
}

// Number - run snprintf on one numeric conversion and append its ASCII text.
template <class Ch, class T>
void Number(std::basic_string<Ch> &out, const Spec &spec, const char *sizeMod, T value)
{
    // Rebuilds a narrow printf specification: flags "0", width 8, sizeMod "ll" and conv 'x' give
    // "%08llx". The caller picks a sizeMod that matches the C type of value.
    std::string f = "%" + spec.flags;
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0)
        f += "." + std::to_string(spec.precision);
    f += sizeMod;
    f += spec.conv;
    char small[128];
    // n is the full length even when the output is truncated, so a width near kMaxCount takes the
    // second pass. That pass uses a buffer of n + 1 bytes; the extra byte is snprintf's
    // terminator, which is not appended.
    int n = std::snprintf(small, sizeof small, f.c_str(), value);
    // An encoding error from snprintf appends nothing.
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        AppendAscii(out, small, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), f.c_str(), value);
        AppendAscii(out, big.data(), static_cast<size_t>(n));
    }
}

// ReadCount - a decimal width or precision, capped so that a hostile format
// cannot ask for gigabytes of padding.
template <class Ch>
const Ch *ReadCount(const Ch *p, int *value)
{
    *value = 0;
    // Once the running value reaches kMaxCount it is held at kMaxCount. Later digits are still
    // consumed, so parsing resumes at the first non-digit.
    for (; *p >= '0' && *p <= '9'; ++p)
        *value = *value >= kMaxCount ? kMaxCount : *value * 10 + (*p - '0');
    return p;
}

// ParseSpec - read flags, width, precision and size behind a '%'; returns
// the position of the conversion letter (or of the terminator).
template <class Ch>
const Ch *ParseSpec(const Ch *p, Spec &spec, va_list *ap)
{
    // Flags may repeat and come in any order; duplicates are stored once.
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
        if (spec.flags.find(static_cast<char>(*p)) == std::string::npos)
            spec.flags += static_cast<char>(*p);
        ++p;
    }
    if (*p == '*') {
        // A '*' width consumes an int argument before the converted value, in C's order.
        int w = va_arg(*ap, int);
        if (w < 0) {
            spec.flags += '-';
            // INT32_MIN has no positive int, so it becomes width 0 instead of overflowing the
            // negation.
            w = w == INT32_MIN ? 0 : -w;
        }
        spec.width = w > kMaxCount ? kMaxCount : w;
        ++p;
    } else {
        if (*p >= '0' && *p <= '9')
            p = ReadCount(p, &spec.width);
    }
    if (*p == '.') {
        ++p;
        // A '.' with no digits means precision 0, as in C.
        spec.precision = 0;
        if (*p == '*') {
            int pr = va_arg(*ap, int);
            // A negative '*' precision means no precision.
            spec.precision = pr < 0 ? -1 : pr > kMaxCount ? kMaxCount : pr;
            ++p;
        } else {
            p = ReadCount(p, &spec.precision);
        }
    }
    // Size modifiers.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        spec.size = Spec::k64;
        p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        spec.size = Spec::k32;
        p += 3;
    } else if (*p == 'I' || *p == 'z' || *p == 't' || *p == 'j') {
        spec.size = Spec::kPtr;
        ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
        spec.size = Spec::k64;
        p += 2;
    } else if (*p == 'q') {
        spec.size = Spec::k64;
        ++p;
    } else if (*p == 'l') {
        // l is both a 32-bit integer size and the wide-string marker, so %ld reads 32 bits and %ls
        // a wide string.
        spec.size = Spec::k32;
        spec.strWidth = 2;
        ++p;
    } else if (*p == 'w') {
        // w changes only the string width; integers keep the default size.
        spec.strWidth = 2;
        ++p;
    } else if (p[0] == 'h' && p[1] == 'h') {
        spec.size = Spec::kChar;
        p += 2;
    } else if (*p == 'h') {
        spec.size = Spec::kShort;
        // h also marks strings narrow, so %hs is narrow in either format.
        spec.strWidth = 1;
        ++p;
    } else if (*p == 'L') {
        spec.size = Spec::kLongDouble;
        ++p;
    }
    return p;
}

// Integer - read an integer argument of the conversion's size and format it.
template <class Ch>
void Integer(std::basic_string<Ch> &out, const Spec &spec, va_list *ap)
{
    // Signedness comes from the conversion letter; o, u, x and X are unsigned.
    bool isSigned = spec.conv == 'd' || spec.conv == 'i';
    if (spec.size == Spec::k64 || spec.size == Spec::kPtr || spec.size == Spec::kLongDouble) {
        // 64-bit, pointer-sized and L integers are all read as unsigned long long, then
        // reinterpreted as signed for d and i.
        unsigned long long v = va_arg(*ap, unsigned long long);
        if (isSigned)
            Number(out, spec, "ll", static_cast<long long>(v));
        else
            Number(out, spec, "ll", v);
        return;
    }
    unsigned int v = va_arg(*ap, unsigned int);
    // Short sizes truncate the promoted int, then sign- or zero-extend it: %hd of 70000 gives
    // 4464, and %hhu of 300 gives 44.
    if (spec.size == Spec::kShort)
        v = isSigned ? static_cast<unsigned>(static_cast<int>(static_cast<int16_t>(v))) : static_cast<uint16_t>(v);
    else if (spec.size == Spec::kChar)
        v = isSigned ? static_cast<unsigned>(static_cast<int>(static_cast<int8_t>(v))) : static_cast<uint8_t>(v);
    if (isSigned)
        Number(out, spec, "", static_cast<int>(v));
    else
        Number(out, spec, "", v);
}

// Walks fmt once, copying plain units and handing each '%' to ParseSpec and the conversion
// helpers. ap is a copy of ap0, so the helpers advance a single list through a pointer while ap0
// stays as passed.
template <class Ch>
std::basic_string<Ch> Format(const Ch *fmt, va_list ap0)
{
    constexpr bool kWide = sizeof(Ch) == 2;
    std::basic_string<Ch> out;
    // A null format gives an empty result rather than a failure.
    if (!fmt)
        return out;
    va_list ap;
    va_copy(ap, ap0);
    for (const Ch *p = fmt; *p;) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        Spec spec;
        p = ParseSpec(p + 1, spec, &ap);
        // A '%' at the end of the format, even after flags or a width, ends the output with
        // nothing printed for it.
        if (!*p)
            break;
        Ch c = *p++;
        // Only ASCII goes into the narrow specification, so a unit above 127 becomes '?' there;
        // the default branch still prints the original unit.
        spec.conv = static_cast<char>(c < 128 ? c : '?');
        switch (c) {
        case '%':
            out.push_back(Ch('%'));
            break;
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            Integer(out, spec, &ap);
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            if (spec.size == Spec::kLongDouble)
                Number(out, spec, "L", va_arg(ap, long double));
            else
                Number(out, spec, "", va_arg(ap, double));
            break;
        case 'p': {
            // %p keeps the flags but replaces width and precision: zero-filled upper-case hex, two
            // digits per pointer byte, which is 16 digits with 8-byte pointers.
            Spec hex = spec;
            hex.conv = 'X';
            hex.flags += '0';
            hex.width = static_cast<int>(sizeof(void *) * 2);
            hex.precision = -1;
            Number(out, hex, "ll", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void *))));
            break;
        }
        // %n consumes its pointer so that later arguments stay aligned; nothing is stored through
        // it.
        case 'n':
            (void)va_arg(ap, void *);
            break;
        case 's': case 'S': case 'c': case 'C': {
            // Which width does the argument have? s/c: the format's own,
            // S/C: the other one; h forces narrow, l/w wide.
            bool upper = c == 'S' || c == 'C';
            // In a narrow format %s is narrow and %S wide; in a wide format %s is wide and %S
            // narrow; h, l and w override both.
            bool wideArg = spec.strWidth ? spec.strWidth == 2 : (kWide != upper);
            std::basic_string<Ch> text;
            if (c == 'c' || c == 'C') {
                // The character arrives promoted to int and is cut to one code unit of the
                // argument width before conversion.
                int ch = va_arg(ap, int);
                if (wideArg) {
                    char16_t w = static_cast<char16_t>(ch);
                    text = ConvertString(std::u16string(1, w).c_str(), -1, &text);
                } else {
                    char n = static_cast<char>(ch);
                    text = ConvertString(std::string(1, n).c_str(), -1, &text);
                }
                // A zero character converts to empty text through c_str, so it is restored as one
                // NUL unit of output.
                if (ch == 0)
                    text.assign(1, Ch(0));
            } else if (wideArg) {
                const char16_t *s = va_arg(ap, const char16_t *);
                // A null wide string prints "(null)" under the same precision limit as a real
                // string.
                text = s ? ConvertString(s, spec.precision, &text) : ConvertString("(null)", spec.precision, &text);
            } else {
                const char *s = va_arg(ap, const char *);
                text = ConvertString(s ? s : "(null)", spec.precision, &text);
            }
            Pad(out, text, spec);
            break;
        }
        default:
            out.push_back(c);
            break;
        }
    }
    va_end(ap);
    return out;
}

// Returns the length without the terminator when the whole text fits, else -1. Text fits only when
// text.size() < size, which leaves room for the terminator.
template <class Ch>
int CopyCutT(Ch *buf, size_t size, const std::basic_string<Ch> &text)
{
    // With no room nothing is written; an empty text still counts as success and returns 0.
    if (!buf || size == 0)
        return text.empty() ? 0 : -1;
    if (text.size() < size) {
        std::memcpy(buf, text.data(), text.size() * sizeof(Ch));
        buf[text.size()] = 0;
        return static_cast<int>(text.size());
    }
    // Worked example: "hello" into size 4 copies "hel", terminates it and returns -1. A multi-unit
    // character that straddles the limit is dropped whole.
    size_t n;
    if constexpr (sizeof(Ch) == 1)
        n = velt::charset::Utf8CutLength(text, size - 1);
    else
        n = velt::charset::Utf16CutLength(text, size - 1);
    std::memcpy(buf, text.data(), n * sizeof(Ch));
    buf[n] = 0;
    return -1;
}

}  // namespace

// Format works on its own copy of the list, so the caller keeps ap and still calls va_end on it.
std::string VFormatString(const char *fmt, va_list ap) { return Format(fmt, ap); }
std::u16string VFormatString(const char16_t *fmt, va_list ap) { return Format(fmt, ap); }

std::string FormatString(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = Format(fmt, ap);
    va_end(ap);
    return s;
}

std::u16string FormatString(const char16_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = Format(fmt, ap);
    va_end(ap);
    return s;
}

int CopyCut(char *buf, size_t size, const std::string &text) { return CopyCutT(buf, size, text); }
int CopyCut(char16_t *buf, size_t size, const std::u16string &text) { return CopyCutT(buf, size, text); }

// The whole text is formatted first and then cut; the buffer size does not limit the formatting
// work.
int VFormatBuffer(char *buf, size_t size, const char *fmt, va_list ap) { return CopyCut(buf, size, Format(fmt, ap)); }
int VFormatBuffer(char16_t *buf, size_t size, const char16_t *fmt, va_list ap)
{
    return CopyCut(buf, size, Format(fmt, ap));
}

int FormatBuffer(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = VFormatBuffer(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

int FormatBuffer(char16_t *buf, size_t size, const char16_t *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = VFormatBuffer(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

}  // namespace velt::platform
