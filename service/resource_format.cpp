// resource_format.cpp - checking resource formats against their arguments.
#include "service/resource_format.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// KindOf - the argument kind a conversion character takes, 0 for none we allow.
char KindOf(char conversion)
{
    if (conversion == 's')
        return 's';
    if (conversion != 0 && std::strchr("diuxXo", conversion))
        return 'u';
    return 0;
}

}  // namespace

bool FormatTakes(const char *format, const char *kinds)
{
    if (!format || !kinds)
        return false;
    const char *want = kinds;
    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        // This skips "%%". A format that ends in a lone '%' leaves p on the terminator: KindOf(0)
        // gives 0 and the function returns false before the loop could step past the end.
        if (*++p == '%')
            continue;
        // Flags, then the width digits, then an optional '.' and precision digits are skipped, so
        // that p rests on the conversion character.
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        while (IsDigit(*p))
            ++p;
        if (*p == '.') {
            ++p;
            while (IsDigit(*p))
                ++p;
        }
        char kind = KindOf(*p);
        // For example, "Sent %s to %5u" against "su" matches both. Against "s" alone, the second
        // conversion meets the kinds' terminator, which is not 'u', so it fails.
        if (!kind || *want != kind)
            return false;
        ++want;
    }
    // Fewer conversions than kinds also fail: every letter of kinds must have been used.
    return *want == 0;
}

std::string FormatWithText(const std::string &format, const char *text)
{
    if (format.empty())
        return {};
    // For example, format "Failed" with text "disk" does not take "s", so the result is "Failed
    // disk".
    if (!FormatTakes(format.c_str(), text ? "s" : ""))
        return text ? format + " " + text : format;
    if (!text)
        text = "";
    // The first call only measures; the second writes n characters plus the terminator into a
    // buffer of exactly that size.
    int n = std::snprintf(nullptr, 0, format.c_str(), text);
    if (n <= 0)
        return {};
    std::vector<char> buf(size_t(n) + 1);
    std::snprintf(buf.data(), buf.size(), format.c_str(), text);
    return std::string(buf.data(), size_t(n));
}
