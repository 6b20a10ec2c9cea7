// command_line_options.cpp - the option parser over whole tokens.
#include "helpers/command_line_options.h"

#include "platform/unicode/utf8.h"
#include "platform/core/textutil.h"

#include <string>
#include <vector>

namespace velthlps {

namespace {

using velt::platform::ToLowerAscii;

// Tokens - the line's tokens, quotes removed (see the header).
template <class Ch>
std::vector<std::basic_string<Ch>> Tokens(const Ch *line)
{
    // Only whitespace outside quotes ends a token; the separator never splits one.
    std::vector<std::basic_string<Ch>> out;
    std::basic_string<Ch> token;
    bool inToken = false;
    Ch quote = 0;
    for (const Ch *p = line; *p; ++p) {
        Ch c = *p;
        // Inside a quote only the same quote character ends the run, so an apostrophe inside
        // double quotes is kept as text.
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                token += c;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Runs of blanks give no empty tokens, because a token is pushed only once something
            // has started it.
            if (inToken)
                out.push_back(token);
            token.clear();
            inToken = false;
        } else if (c == '"' || c == '\'') {
            // Setting inToken here makes an empty quoted run such as "" an empty token of its own;
            // an unclosed quote runs to the end of the line.
            quote = c;
            inToken = true;
        } else {
            token += c;
            inToken = true;
        }
    }
    if (inToken)
        out.push_back(token);
    return out;
}

template <class Ch>
bool SameText(const Ch *a, const Ch *b, size_t n, bool ignoreCase)
{
    for (size_t i = 0; i < n; ++i) {
        // Only ASCII letters are folded, so "-Install" matches "install" with ignoreCase while
        // other characters must match exactly.
        Ch x = ignoreCase ? ToLowerAscii(a[i]) : a[i];
        Ch y = ignoreCase ? ToLowerAscii(b[i]) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Match - for a token "-name" (rest = npos) or "-name<sep>value" (rest =
// the value's start); false when the token is another one.
template <class Ch>
bool Match(const std::basic_string<Ch> &token, const Ch *name, const Ch *separator, bool ignoreCase, size_t *rest)
{
    size_t n = velt::platform::StrLen(name);
    // The token must be at least the prefix plus the name; an empty name never matches.
    if (token.size() < 1 + n || (token[0] != '-' && token[0] != '/') || n == 0)
        return false;
    if (!SameText(token.c_str() + 1, name, n, ignoreCase))
        return false;
    // The token is exactly "-name", so there is no value; npos tells callers so.
    if (token.size() == 1 + n) {
        *rest = std::basic_string<Ch>::npos;
        return true;
    }
    size_t s = velt::platform::StrLen(separator);
    // The separator is compared case-sensitively; "-setupX" with separator ":" fails here, so
    // "-services" never matches "service".
    if (s == 0 || token.compare(1 + n, s, separator) != 0)
        return false;
    *rest = 1 + n + s;
    return true;
}

template <class Ch>
bool Find(const Ch *line, const Ch *name, bool ignoreCase, const Ch *separator)
{
    if (!line || !name)
        return false;
    size_t rest;
    // The line is split again on each call; the first matching token decides.
    for (const auto &t : Tokens(line))
        if (Match(t, name, separator, ignoreCase, &rest))
            return true;
    return false;
}

template <class Ch>
bool Value(const Ch *line, const Ch *name, bool ignoreCase, const Ch *separator, std::basic_string<Ch> &value)
{
    if (!line || !name)
        return false;
    size_t rest;
    for (const auto &t : Tokens(line)) {
        // A bare "-name" is skipped and the search goes on, so a later "-name:value" still
        // supplies the value.
        if (Match(t, name, separator, ignoreCase, &rest) && rest != std::basic_string<Ch>::npos) {
            value = t.substr(rest);
            return true;
        }
    }
    return false;
}

// Non-digits are skipped rather than ending the number: "1,024" gives 1024, "abc" gives 0.
DWORD Digits(const std::u16string &value)
{
    uint64_t n = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9')
            continue;
        n = n * 10 + static_cast<uint64_t>(c - u'0');
        // The check after each digit keeps n below 2^64, so "99999999999" returns 4294967295
        // instead of wrapping.
        if (n > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;  // saturate rather than wrap
    }
    return static_cast<DWORD>(n);
}

const char16_t *SepW(const char16_t *s) { return s ? s : u":"; }
const char *SepA(const char *s) { return s ? s : ":"; }

}  // namespace

bool FindCommandLineOptionA(const char *line, const char *name, bool ignoreCase)
{
    // Find uses the default ":" separator, so "-name:anything" also counts as present.
    return Find(line, name, ignoreCase, ":");
}

bool FindCommandLineOptionW(const char16_t *line, const char16_t *name, bool ignoreCase)
{
    return Find(line, name, ignoreCase, u":");
}

bool GetCommandLineOptionValueA(const char *line, const char *name, char *value, int size, bool ignoreCase,
                                const char *separator)
{
    std::string v;
    if (!Value(line, name, ignoreCase, SepA(separator), v))
        return false;
    // A null buffer or a size of 0 or less skips the copy but still reports the option as present.
    if (value && size > 0) {
        // The cut never splits a UTF-8 sequence; with size 4 at most 3 bytes are copied, fewer
        // when a character would straddle the limit.
        size_t n = velt::charset::Utf8CutLength(v, static_cast<size_t>(size - 1));
        v.copy(value, n);
        value[n] = 0;
    }
    return true;
}

bool GetCommandLineOptionValueW(const char16_t *line, const char16_t *name, char16_t *value, int size,
                                bool ignoreCase, const char16_t *separator)
{
    std::u16string v;
    if (!Value(line, name, ignoreCase, SepW(separator), v))
        return false;
    if (value && size > 0) {
        // The same cut for UTF-16, keeping a surrogate pair whole or leaving it out.
        size_t n = velt::charset::Utf16CutLength(v, static_cast<size_t>(size - 1));
        v.copy(value, n);
        value[n] = 0;
    }
    return true;
}

bool GetCommandLineOptionNumberA(const char *line, const char *name, DWORD *number, bool ignoreCase,
                                 const char *separator)
{
    std::string v;
    if (!Value(line, name, ignoreCase, SepA(separator), v))
        return false;
    // Widening each byte keeps the ASCII digits 0-9 unchanged, so the same digit scan serves both
    // forms.
    if (number)
        *number = Digits(std::u16string(v.begin(), v.end()));
    return true;
}

bool GetCommandLineOptionNumberW(const char16_t *line, const char16_t *name, DWORD *number, bool ignoreCase,
                                 const char16_t *separator)
{
    std::u16string v;
    if (!Value(line, name, ignoreCase, SepW(separator), v))
        return false;
    // With a null number pointer the call only reports whether "-name<sep>" is present.
    if (number)
        *number = Digits(v);
    return true;
}

}  // namespace velthlps
