// string_c.h - velthlps::string_c, the heap string of ANSI text.
//
// The ANSI code page is UTF-8, so conversions from and to wide text are
// lossless for valid text. Wide text is converted with the room it really
// needs; a lone surrogate becomes U+FFFD (EF BF BD), never a dropped or
// truncated character. See string_buffer.h for the common contract.
#pragma once

#include "helpers/string_buffer.h"

namespace velthlps {

class string_c : public string_buffer_t<char, string_c> {
public:
    // string_c - empty text, capacity 128.
    string_c();
    // string_c(n) - empty text with room for n characters (block rule).
    explicit string_c(int n);
    string_c(const char *text);
    string_c(const char16_t *wide);
    string_c(const string_c &other);
    string_c(string_c &&other) noexcept;
    ~string_c() = default;
    string_c &operator=(const string_c &other) { return assign_string(other); }
    string_c &operator=(string_c &&other) noexcept;

    // assign_wide / append_wide - wide text converted to UTF-8.
    string_c &assign_wide(const char16_t *wide);
    string_c &append_wide(const char16_t *wide);
};

}  // namespace velthlps
