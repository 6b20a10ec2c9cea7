// string_c.cpp - the ANSI string buffer's constructors and its conversion
// from wide text.
#include "helpers/string_c.h"

#include "platform/unicode/utf8.h"

namespace velthlps {

namespace {
constexpr int kDefaultRoom = 2;  // the default constructor asks room for 2 characters
}

string_c::string_c() { makefirst(kDefaultRoom); }

string_c::string_c(int n) { makefirst(n < 0 ? 0 : n); }

string_c::string_c(const char *text) { assign(text); }

string_c::string_c(const char16_t *wide) { assign_wide(wide); }

string_c::string_c(const string_c &other) : string_buffer_t() { assign(other.c_str()); }

string_c::string_c(string_c &&other) noexcept { steal(other); }

string_c &string_c::operator=(string_c &&other) noexcept
{
    steal(other);
    return *this;
}

// assign_wide - converted with the room the UTF-8 form really needs (the
// old sizing from the wide length could cut it); a lone surrogate becomes
// U+FFFD instead of its low byte.
string_c &string_c::assign_wide(const char16_t *wide)
{
    std::string text;
    if (wide)
        velt::charset::AppendUtf16AsUtf8(wide, text);
    return assign(text.c_str());
}

string_c &string_c::append_wide(const char16_t *wide)
{
    std::string text;
    if (wide)
        velt::charset::AppendUtf16AsUtf8(wide, text);
    return append(text.c_str());
}

}  // namespace velthlps
