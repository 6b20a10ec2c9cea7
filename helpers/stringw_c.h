// stringw_c.h - velthlps::stringw_c, the heap string of UTF-16 text.
//
// ANSI (UTF-8) text is converted with the room it really needs; invalid
// UTF-8 becomes U+FFFD. See string_buffer.h for the common contract.
#pragma once

#include "helpers/string_buffer.h"

namespace velthlps {

class string_c;

class stringw_c : public string_buffer_t<char16_t, stringw_c> {
public:
    stringw_c();
    explicit stringw_c(int n);
    stringw_c(const char16_t *text);
    stringw_c(const char *ansi);
    stringw_c(const stringw_c &other);
    stringw_c(stringw_c &&other) noexcept;
    ~stringw_c() = default;
    stringw_c &operator=(const stringw_c &other) { return assign_string(other); }
    stringw_c &operator=(stringw_c &&other) noexcept;

    // assign_ansi / append_ansi - ANSI (UTF-8) text converted to UTF-16.
    stringw_c &assign_ansi(const char *ansi);
    stringw_c &append_ansi(const char *ansi);
    // isempty - true without buffer or for an empty text.
    bool isempty() const { return !m_buffer || m_buffer[0] == 0; }
};

}  // namespace velthlps
