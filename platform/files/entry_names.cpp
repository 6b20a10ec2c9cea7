// entry_names.cpp - IsTakableName and EscapedName (contracts in
// entry_names.h).
#include "platform/files/entry_names.h"

#include "platform/unicode/utf8.h"

namespace velt::platform {

namespace {

// PlainLength - the length of the sequence at the start of text[at..] when
// it is one plain character (valid UTF-8, no C0 or C1 control character,
// no DEL); 0 when it is not.
size_t PlainLength(std::string_view text, size_t at)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data()) + at;
    if (bytes[0] < 0x80)
        return bytes[0] < 0x20 || bytes[0] == 0x7F ? 0 : 1;
    char32_t cp = 0;
    const int n = velt::charset::DecodeUtf8Sequence(bytes, text.size() - at, &cp);
    if (n <= 0 || (cp >= 0x80 && cp <= 0x9F))
        return 0;
    return static_cast<size_t>(n);
}

// AppendEscaped - "\xNN" for the byte `c`.
void AppendEscaped(unsigned char c, std::string &out)
{
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

bool IsTakableName(std::string_view name)
{
    for (size_t at = 0; at < name.size();) {
        const size_t n = PlainLength(name, at);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

/*
 * EscapedName - one character at a time: a plain one is copied whole; of
 * anything else the first byte is escaped and the walk goes on after it.
 */
std::string EscapedName(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t n = PlainLength(text, at);
        if (n == 0 || text[at] == '\\') {
            AppendEscaped(static_cast<unsigned char>(text[at]), out);
            ++at;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}

}  // namespace velt::platform
