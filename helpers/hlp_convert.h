// hlp_convert.h - velthlps::hlp_convert_c: conversions between ANSI (UTF-8
// here), wide (UTF-16) and UTF-8 text (part of velthlps::hlp_c).
//
// Conversions never fail on bad input: a lone surrogate or an invalid UTF-8
// sequence becomes U+FFFD. Valid text converts losslessly.
#pragma once

#include "helpers/string_c.h"
#include "helpers/stringw_c.h"

namespace velthlps {

class hlp_convert_c {
public:
    // toansi - convert wide text to ANSI into target (size bytes, terminator
    // included), or, when target is null, in place into the memory of `wide`
    // itself, which then holds `size` bytes. False (nothing written) for null
    // text, a size below 1, or a result that does not fit.
    static bool toansi(char16_t *wide, char *target, int size);
    // towide - convert ANSI text to wide into target (size characters,
    // terminator included), or, when target is null, in place into the
    // memory of `ansi`, which then holds `size` wide characters (2 x size
    // bytes). False (nothing written) as for toansi.
    static bool towide(char *ansi, char16_t *target, int size);
    // toutf8 - wide text (length in characters, or -1 for zero-terminated)
    // as UTF-8; fromutf8 - UTF-8 text (length in bytes, or -1) as wide text.
    // A null input gives an empty string.
    static string_c toutf8(const char16_t *wide, int length = -1);
    static stringw_c fromutf8(const char *utf8, int length = -1);
};

}  // namespace velthlps
