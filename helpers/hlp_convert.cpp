// hlp_convert.cpp - ANSI, wide and UTF-8 conversions of the helper library.
#include "helpers/hlp_convert.h"

#include "platform/unicode/utf8.h"
#include "platform/core/textutil.h"

#include <cstring>

namespace velthlps {

// toansi - the result is built apart and copied only when it fits, so the
// source may be converted in place and a short target is refused whole.
bool hlp_convert_c::toansi(char16_t *wide, char *target, int size)
{
    if (!wide || size < 1)
        return false;
    std::string text = velt::charset::Utf16ToUtf8(wide);
    if (text.size() + 1 > static_cast<size_t>(size))
        return false;
    char *out = target ? target : reinterpret_cast<char *>(wide);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool hlp_convert_c::towide(char *ansi, char16_t *target, int size)
{
    if (!ansi || size < 1)
        return false;
    std::u16string text = velt::charset::Utf8ToUtf16(ansi);
    if (text.size() + 1 > static_cast<size_t>(size))
        return false;
    char16_t *out = target ? target : reinterpret_cast<char16_t *>(ansi);
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

string_c hlp_convert_c::toutf8(const char16_t *wide, int length)
{
    string_c out;
    if (!wide)
        return out;
    size_t n = length < 0 ? velt::platform::StrLen(wide) : static_cast<size_t>(length);
    out.assign(velt::charset::Utf16ToUtf8(std::u16string_view(wide, n)).c_str());
    return out;
}

stringw_c hlp_convert_c::fromutf8(const char *utf8, int length)
{
    stringw_c out;
    if (!utf8)
        return out;
    size_t n = length < 0 ? std::strlen(utf8) : static_cast<size_t>(length);
    out.assign(velt::charset::Utf8ToUtf16(std::string_view(utf8, n)).c_str());
    return out;
}

}  // namespace velthlps
