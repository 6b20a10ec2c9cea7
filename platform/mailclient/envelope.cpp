// envelope.cpp - envelope address checks.
#include "platform/mailclient/envelope.h"

namespace mailclient {

bool IsSafeEnvelopeAddress(std::string_view address)
{
    // The length is checked before any byte is scanned; the limit is kMaxEnvelopeAddress (512
    // bytes).
    if (address.size() > kMaxEnvelopeAddress)
        return false;
    for (unsigned char c : address) {
        // Rejects every byte below 0x20 (CR and LF among them), DEL and both angle brackets. Bytes
        // from 0x80 up, as in UTF-8, pass, and an empty address returns true.
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>')
            return false;
    }
    return true;
}

bool ParseEnvelopeLine(std::string_view line, std::string_view prefix, std::string &address)
{
    // The shortest valid line is the prefix plus "<>". "MAIL FROM:<>" has exactly that length and
    // yields the empty address.
    if (line.size() < prefix.size() + 2)
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(line[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        // Folds ASCII a–z to upper case by subtracting 32 and compares every other byte as it is,
        // so "rcpt to:" matches "RCPT TO:".
        if ((a >= 'a' && a <= 'z' ? a - 32 : a) != (b >= 'a' && b <= 'z' ? b - 32 : b))
            return false;
    }
    // '<' must follow the prefix at once, with no blank between, and '>' must be the last byte.
    if (line[prefix.size()] != '<' || line.back() != '>')
        return false;
    // The text between the brackets: the line minus the prefix, '<' and '>'.
    std::string_view inner = line.substr(prefix.size() + 1, line.size() - prefix.size() - 2);
    if (!IsSafeEnvelopeAddress(inner))
        return false;
    address.assign(inner);
    return true;
}

namespace {

// Strips blanks, tabs, CR and LF from both ends of the view without copying it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// AddressOfEntry - the part in the last angle brackets outside quotes, else
// the entry without its comments.
std::string AddressOfEntry(std::string_view entry)
{
    bool quoted = false;
    int comment = 0;
    size_t open = std::string_view::npos, close = std::string_view::npos;
    std::string plain;
    for (size_t i = 0; i < entry.size(); ++i) {
        char c = entry[i];
        // A backslash escapes the next character only inside a quote or a comment; in a quote both
        // characters are kept in plain. Elsewhere it is an ordinary character.
        if (c == '\\' && i + 1 < entry.size() && (quoted || comment)) {
            plain += c;
            plain += entry[++i];
            continue;
        }
        if (quoted) {
            if (c == '"')
                quoted = false;
            plain += c;
        } else if (comment) {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        } else if (c == '"') {
            quoted = true;
            plain += c;
        } else if (c == '(') {
            comment = 1;
        } else {
            // Each '<' starts the pair again, so the last pair wins: "<a> <b>" gives "b". A '>'
            // closes only the first '<' still open.
            if (c == '<') {
                open = i;
                close = std::string_view::npos;
            } else if (c == '>' && open != std::string_view::npos && close == std::string_view::npos) {
                close = i;
            }
            plain += c;
        }
    }
    // Without a closed pair, the entry with its comments removed is used, '<' included.
    if (open != std::string_view::npos && close != std::string_view::npos)
        return std::string(Trim(entry.substr(open + 1, close - open - 1)));
    return std::string(Trim(plain));
}

}  // namespace

std::vector<std::string> AddressesOfList(std::string_view list)
{
    std::vector<std::string> out;
    bool quoted = false;
    int comment = 0, angle = 0;
    size_t begin = 0;
    // The loop runs one step past the end, reading a virtual ',' there, so the same code ends the
    // last entry.
    for (size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        // Skips the escaped character inside a quote or comment, so an escaped '"' or ')' changes
        // no state.
        if (i < list.size() && c == '\\' && (quoted || comment)) {
            ++i;
            continue;
        }
        if (quoted) {
            if (c == '"')
                quoted = false;
            continue;
        }
        if (comment) {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            comment = 1;
        else if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if ((c == ',' || c == ';') && angle == 0) {
            std::string a = AddressOfEntry(list.substr(begin, i - begin));
            // Empty entries are dropped: "a@b,,c@d" gives two addresses.
            if (!a.empty())
                out.push_back(std::move(a));
            begin = i + 1;
        }
        if (i == list.size())
            break;
    }
    // An unterminated quote or bracket swallowed the final separator.
    if (begin < list.size()) {
        std::string a = AddressOfEntry(list.substr(begin));
        if (!a.empty())
            out.push_back(std::move(a));
    }
    return out;
}

}  // namespace mailclient
