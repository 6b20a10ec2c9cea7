// stringw_c.cpp - the wide string buffer's constructors and its conversion
// from ANSI (UTF-8) text.
#include "helpers/stringw_c.h"

#include "platform/unicode/utf8.h"

namespace velthlps {

namespace {
constexpr int kDefaultRoom = 2;  // the default constructor asks room for 2 characters
}

stringw_c::stringw_c() { makefirst(kDefaultRoom); }

stringw_c::stringw_c(int n) { makefirst(n < 0 ? 0 : n); }

stringw_c::stringw_c(const char16_t *text) { assign(text); }

stringw_c::stringw_c(const char *ansi) { assign_ansi(ansi); }

stringw_c::stringw_c(const stringw_c &other) : string_buffer_t() { assign(other.c_str()); }

stringw_c::stringw_c(stringw_c &&other) noexcept { steal(other); }

stringw_c &stringw_c::operator=(stringw_c &&other) noexcept
{
    steal(other);
    return *this;
}

// assign_ansi - invalid UTF-8 becomes U+FFFD; valid text converts losslessly.
stringw_c &stringw_c::assign_ansi(const char *ansi)
{
    std::u16string text;
    if (ansi)
        velt::charset::AppendUtf8AsUtf16(ansi, text);
    return assign(text.c_str());
}

stringw_c &stringw_c::append_ansi(const char *ansi)
{
    std::u16string text;
    if (ansi)
        velt::charset::AppendUtf8AsUtf16(ansi, text);
    return append(text.c_str());
}

}  // namespace velthlps
