// reg_text.cpp - formatting and parsing of the registry text form.
#include "tools/velt-reg/reg_text.h"

#include "platform/files/text_convert.h"
#include "platform/registry/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velt::regtool {

namespace {

// Table shared by TypeFromName and TypeName, each of which scans it in order, one matching names
// to type numbers and the other numbers to names.
const struct {
    const char *name;
    DWORD type;
} kTypes[] = {
    {"REG_NONE", REG_NONE},         {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},     {"REG_DWORD", REG_DWORD}, {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},         {"REG_MULTI_SZ", REG_MULTI_SZ}, {"REG_QWORD", REG_QWORD},
};

// Accepts a name from kTypes or "0x" followed by hex digits that fit 32 bits. For example,
// "0x0000000b" gives 11. A bare "0x" or any other word gives nullopt.
std::optional<DWORD> TypeFromName(const std::string &s)
{
    for (const auto &t : kTypes)
        if (s == t.name)
            return t.type;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        char *end = nullptr;
        unsigned long v = std::strtoul(s.c_str() + 2, &end, 16);
        // *end being 0 means the whole rest of the word was read. The bound keeps the cast to
        // DWORD from silently dropping high bits where unsigned long is 64 bits wide.
        if (*end == 0 && v <= 0xFFFFFFFFul)
            return static_cast<DWORD>(v);
    }
    return std::nullopt;
}

// Wraps the text in double quotes and escapes only the backslash, the quote and control
// characters. Bytes of 0x80 and above pass through unchanged, so UTF-8 stays readable.
// Lexer::Quoted undoes exactly these escapes.
std::string Quote(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters and DEL become \xHH with two lowercase digits. For example,
            // byte 0x01 becomes \x01.
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Converts UTF-8 to UTF-16LE bytes, low byte first. With terminate set, one zero unit is appended,
// so "A" gives 41 00 00 00.
std::vector<BYTE> WideBytes(const std::string &utf8, bool terminate)
{
    std::u16string w = velt::platform::Utf16FromUtf8(utf8);
    if (terminate)
        w += u'\0';
    std::vector<BYTE> out;
    for (char16_t c : w) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// Each string gets its own terminator, and one more zero unit ends the list. ["a","b"] gives 61 00
// 00 00 62 00 00 00 00 00, and an empty list gives just 00 00.
std::vector<BYTE> MultiBytes(const std::vector<std::string> &list)
{
    std::vector<BYTE> out;
    for (const std::string &s : list) {
        std::vector<BYTE> b = WideBytes(s, true);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Pairs bytes little-endian into units. An odd trailing byte is dropped, which is one reason
// Readable compares a rebuilt byte form against the stored data.
std::u16string Units(const std::vector<BYTE> &data)
{
    std::u16string w(data.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return w;
}

// Readable - the readable data of a value, or "" when only hex gives it back.
std::string Readable(const RegValue &v)
{
    char buf[32];
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string w = Units(v.data);
        // Text types must end in a zero unit, or the value goes out as hex.
        if (w.empty() || w.back() != 0)
            return "";
        std::string text = velt::platform::Utf8FromUtf16(std::u16string_view(w).substr(0, w.size() - 1));
        // Rebuilding the bytes from the converted text must reproduce the stored data exactly, and
        // the text must hold no NUL. An odd length, an unpaired surrogate or an embedded
        // terminator fails this check, so such a value is written as hex.
        return WideBytes(text, true) == v.data && text.find('\0') == std::string::npos ? Quote(text) : "";
    }
    case REG_MULTI_SZ: {
        std::u16string w = Units(v.data);
        if (w.empty() || w.back() != 0)
            return "";
        std::vector<std::string> list;
        size_t start = 0;
        // Splits at each zero unit before the last one, and the last zero closes the list. For
        // "a\0b\0\0" (5 units) this yields "a" and "b" with start ending at 4.
        for (size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i] == 0) {
                list.push_back(velt::platform::Utf8FromUtf16(std::u16string_view(w).substr(start, i - start)));
                start = i + 1;
            }
        }
        // start must land on the final unit, so the data ends in exactly one extra zero. For a
        // lone "\0", start is 0 and the list is empty, which MultiBytes rebuilds as 00 00.
        if (start != w.size() - 1 || MultiBytes(list) != v.data)
            return "";
        std::string out;
        for (const std::string &s : list) {
            if (s.empty())
                return "";  // an empty string inside the list ends it: keep the bytes
            out += (out.empty() ? "" : " ") + Quote(s);
        }
        // "-" stands for an empty list, and DataFromWords reads it back as one.
        return out.empty() ? "-" : out;
    }
    case REG_DWORD:
        if (v.data.size() != 4)
            return "";
        // Little-endian bytes printed as eight hex digits. The top byte is widened to DWORD before
        // the shift by 24 so the result stays unsigned.
        std::snprintf(buf, sizeof buf, "0x%08x",
                      v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24));
        return buf;
    case REG_QWORD: {
        if (v.data.size() != 8)
            return "";
        uint64_t q = 0;
        // Builds the number from the highest byte down. Stored bytes 01 00 00 00 00 00 00 00 print
        // as 0x0000000000000001.
        for (int i = 7; i >= 0; --i)
            q = (q << 8) | v.data[i];
        std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(q));
        return buf;
    }
    // Any byte string is readable as binary. Empty data prints "-", which ParseHexBytes reads as
    // no bytes.
    case REG_BINARY: {
        std::string out;
        for (BYTE b : v.data) {
            std::snprintf(buf, sizeof buf, "%s%02x", out.empty() ? "" : " ", b);
            out += buf;
        }
        return out.empty() ? "-" : out;
    }
    // REG_NONE, REG_LINK, REG_DWORD_BIG_ENDIAN and unnamed types have no readable form, so
    // FormatValue writes them as hex.
    default:
        return "";
    }
}

// Lexer over one line: quoted strings and bare words.
struct Lexer {
    // The lexer refers to the caller's line, which must outlive it. The cursor i is shared by all
    // methods and is also moved directly by DataFromWords and ParseKeyLine.
    const std::string &s;
    size_t i = 0;
    void Blank()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    }
    bool AtEnd()
    {
        Blank();
        return i >= s.size();
    }
    // Reads one quoted string into out. On failure it sets *error and leaves i partway through the
    // line.
    bool Quoted(std::string &out, std::string *error)
    {
        Blank();
        if (i >= s.size() || s[i] != '"') {
            *error = "expected a quoted string";
            return false;
        }
        ++i;
        out.clear();
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop, and the check below reports an
            // unterminated string.
            if (i >= s.size())
                break;
            char e = s[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                    *error = "bad \\x escape";
                    return false;
                }
                // \xHH yields one raw byte. \x00 is accepted here, but Readable never emits it for
                // text values.
                out += static_cast<char>(std::strtoul(s.substr(i, 2).c_str(), nullptr, 16));
                i += 2;
                break;
            }
            default:
                *error = std::string("unknown escape \\") + e;
                return false;
            }
        }
        if (i >= s.size()) {
            *error = "unterminated string";
            return false;
        }
        ++i;
        return true;
    }
    // Returns the next run of non-blank characters, or an empty string at the end of the line.
    std::string Word()
    {
        Blank();
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        return s.substr(start, i - start);
    }
};

// Joins all words with blanks dropped, so "0001 ff" and "00 01 ff" both give the three bytes 00 01
// ff.
bool ParseHexBytes(const std::vector<std::string> &words, std::vector<BYTE> &out, std::string *error)
{
    std::string digits;
    for (const std::string &w : words)
        for (char c : w)
            if (c != ' ' && c != '\t')
                digits += c;
    // A lone "-" is the empty form that Readable writes for zero bytes.
    if (digits == "-")
        digits.clear();
    if (digits.size() % 2) {
        *error = "odd number of hex digits";
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1]))) {
            *error = "bad hex digit";
            return false;
        }
        out.push_back(static_cast<BYTE>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal. A leading '-' is refused because strtoull
// would wrap it to a huge value. Overflow past 64 bits sets errno. The value is stored
// little-endian in `bytes` bytes, so "10" with 4 gives 0a 00 00 00.
bool ParseNumber(const std::string &s, int bytes, std::vector<BYTE> &out, std::string *error)
{
    if (s.empty() || s[0] == '-') {
        *error = "bad number '" + s + "'";
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end || errno || (bytes == 4 && v > 0xFFFFFFFFull)) {
        *error = "bad number '" + s + "'";
        return false;
    }
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
    return true;
}

// DataFromWords - the bytes of a value of `type` from its readable form.
bool DataFromWords(DWORD type, Lexer &lx, RegValue &v, std::string *error)
{
    // "hex:" is checked before the type, so any type, including an unnamed one, can carry raw
    // bytes.
    lx.Blank();
    if (lx.s.compare(lx.i, 4, "hex:") == 0) {
        lx.i += 4;
        std::vector<std::string> words;
        while (!lx.AtEnd())
            words.push_back(lx.Word());
        return ParseHexBytes(words, v.data, error);
    }
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::string text;
        if (!lx.Quoted(text, error))
            return false;
        v.data = WideBytes(text, true);
        break;
    }
    case REG_MULTI_SZ: {
        std::vector<std::string> list;
        lx.Blank();
        // "-" marks an empty list. Otherwise zero or more quoted strings follow, each becoming one
        // entry.
        if (lx.i < lx.s.size() && lx.s[lx.i] == '-') {
            ++lx.i;
        } else {
            while (!lx.AtEnd()) {
                std::string text;
                if (!lx.Quoted(text, error))
                    return false;
                list.push_back(text);
            }
        }
        v.data = MultiBytes(list);
        break;
    }
    case REG_DWORD:
    case REG_QWORD:
        if (!ParseNumber(lx.Word(), type == REG_DWORD ? 4 : 8, v.data, error))
            return false;
        break;
    case REG_BINARY: {
        std::vector<std::string> words;
        while (!lx.AtEnd())
            words.push_back(lx.Word());
        if (!ParseHexBytes(words, v.data, error))
            return false;
        break;
    }
    // Types without a readable form accept only the hex: branch above.
    default:
        *error = "type " + TypeName(type) + " needs hex: data";
        return false;
    }
    // Only the typed forms reach this check. The hex branch has already consumed every word.
    if (!lx.AtEnd()) {
        *error = "unexpected text after the data";
        return false;
    }
    return true;
}

}  // namespace

// Unknown types print as 0x%08x, a form TypeFromName accepts back.
std::string TypeName(DWORD type)
{
    for (const auto &t : kTypes)
        if (t.type == type)
            return t.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", type);
    return buf;
}

// When Readable returns "", each byte follows "hex:" after a space. Empty data gives "hex:" alone,
// which parses back as no bytes.
std::string FormatValue(const RegValue &v)
{
    std::string data = Readable(v);
    if (data.empty()) {
        data = "hex:";
        char buf[4];
        for (BYTE b : v.data) {
            std::snprintf(buf, sizeof buf, " %02x", b);
            data += buf;
        }
    }
    return Quote(v.name) + " = " + TypeName(v.type) + " " + data;
}

// Expects the name, "=", the type and the data in that order. "=" must stand as its own word, so
// it needs blanks around it.
std::optional<RegValue> ParseValue(const std::string &line, std::string *error)
{
    Lexer lx{line};
    RegValue v;
    if (!lx.Quoted(v.name, error))
        return std::nullopt;
    if (lx.Word() != "=") {
        *error = "expected '=' after the value name";
        return std::nullopt;
    }
    std::string typeWord = lx.Word();
    auto type = TypeFromName(typeWord);
    if (!type) {
        *error = "unknown type '" + typeWord + "'";
        return std::nullopt;
    }
    v.type = *type;
    if (!DataFromWords(v.type, lx, v, error))
        return std::nullopt;
    return v;
}

// Only six types are accepted. REG_MULTI_SZ takes every DATA argument as one entry, and none gives
// an empty list. REG_BINARY may have no DATA. The other types need exactly one argument.
std::optional<RegValue> ValueFromArgs(const std::string &name, const std::string &type,
                                      const std::vector<std::string> &data, std::string *error)
{
    RegValue v;
    v.name = name;
    auto t = TypeFromName(type);
    if (!t || (*t != REG_SZ && *t != REG_EXPAND_SZ && *t != REG_MULTI_SZ && *t != REG_DWORD &&
               *t != REG_QWORD && *t != REG_BINARY)) {
        *error = "unknown type '" + type + "' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY)";
        return std::nullopt;
    }
    v.type = *t;
    if (v.type == REG_MULTI_SZ) {
        v.data = MultiBytes(data);
        return v;
    }
    if (data.empty() && v.type != REG_BINARY) {
        *error = "missing DATA";
        return std::nullopt;
    }
    if (v.type != REG_BINARY && data.size() > 1) {
        *error = "too many DATA arguments (quote a text with blanks)";
        return std::nullopt;
    }
    // Command-line text is taken literally, with no escape processing.
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
        v.data = WideBytes(data[0], true);
    } else if (v.type == REG_BINARY) {
        if (!ParseHexBytes(data, v.data, error))
            return std::nullopt;
    } else if (!ParseNumber(data[0], v.type == REG_DWORD ? 4 : 8, v.data, error)) {
        return std::nullopt;
    }
    return v;
}

// FormatKeyLine - plain unless a character would break the line.
std::string FormatKeyLine(const std::string &fullName)
{
    // Any control character switches to the quoted form, where Quote also doubles the backslashes.
    for (unsigned char c : fullName)
        if (c < 0x20 || c == 0x7F)
            return "[" + Quote(fullName) + "]";
    return "[" + fullName + "]";
}

// A '"' right after '[' selects the quoted form, which must be followed by ']' and nothing else
// but blanks.
std::optional<std::string> ParseKeyLine(const std::string &line, std::string *error)
{
    Lexer lx{line};
    lx.Blank();
    if (lx.i >= line.size() || line[lx.i] != '[') {
        *error = "a key line must be [KEY]";
        return std::nullopt;
    }
    ++lx.i;
    if (lx.i < line.size() && line[lx.i] == '"') {
        std::string name;
        if (!lx.Quoted(name, error))
            return std::nullopt;
        lx.Blank();
        if (lx.i >= line.size() || line[lx.i] != ']' || (++lx.i, !lx.AtEnd())) {
            *error = "a key line must be [KEY]";
            return std::nullopt;
        }
        return name;
    }
    // The last ']' closes a plain name, so a name containing ']' survives; only blanks may follow
    // it.
    size_t close = line.rfind(']');
    if (close == std::string::npos || close < lx.i || line.find_first_not_of(" \t", close + 1) != std::string::npos) {
        *error = "a key line must be [KEY]";
        return std::nullopt;
    }
    return line.substr(lx.i, close - lx.i);
}

}  // namespace velt::regtool
