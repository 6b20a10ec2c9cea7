// utils.cpp - the library handle and the text helpers (see utils.h).
#include "mime/utils.h"

#include "mime/body_stream.h"
#include "mime/encoded_word_regex.h"
#include "mime/exceptions.h"
#include "platform/charset/charset.h"
#include "platform/unicode/utf8.h"
#include "platform/com/guid.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace {

// The position of a character in this string is its 6-bit value: Base64Encode indexes into it, and
// Base64Decode finds the position with strchr.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lowers ASCII letters only and leaves every other byte as it is, so comparisons do not depend on
// the locale or on a byte's sign.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only space and tab count; callers that also skip CR and LF test for them separately.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Used by DecodeHeaderValue to tell whether an encoded word touches a letter or digit of the text
// around it.
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// DecodeQ - the bytes of Q-encoded text: "_" is a blank, "=" and two
// hexadecimal digits a byte (0xFF when they are no digits).
std::string DecodeQ(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size()) {
            int b = CUtils::HexPairToByte(text[i + 1], text[i + 2]);
            out.push_back(static_cast<char>(b < 0 ? 0xFF : b));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// CharsetOfWord - the charset of an encoded word without an RFC 2231
// language suffix ("utf-8*en").
std::string_view CharsetOfWord(std::string_view cs)
{
    // "utf-8*en" gives "utf-8", and a charset without "*" is returned whole.
    size_t star = cs.find('*');
    return star == std::string_view::npos ? cs : cs.substr(0, star);
}

// PercentDecode - the bytes of an RFC 2231 extended value.
std::string PercentDecode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int b = -1;
        // Only a valid pair is consumed: "%E9" becomes byte 0xE9, while "%ZZ" leaves "%" in place
        // and scans "ZZ" as ordinary characters.
        if (s[i] == '%' && i + 2 < s.size())
            b = CUtils::HexPairToByte(s[i + 1], s[i + 2]);
        if (b >= 0) {
            out.push_back(static_cast<char>(b));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

namespace mimetext {

bool IEquals(std::string_view a, std::string_view b)
{
    // Different lengths can never match, so the check is made before any characters are compared.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimLeft(std::string_view s)
{
    size_t i = 0;
    // CR and LF are trimmed too, so values taken from folded header lines lose their line breaks
    // at the edges.
    while (i < s.size() && (IsBlank(s[i]) || s[i] == '\r' || s[i] == '\n'))
        ++i;
    return s.substr(i);
}

std::string_view Trim(std::string_view s)
{
    s = TrimLeft(s);
    size_t n = s.size();
    while (n > 0 && (IsBlank(s[n - 1]) || s[n - 1] == '\r' || s[n - 1] == '\n'))
        --n;
    return s.substr(0, n);
}

}  // namespace mimetext

using namespace mimetext;

void CSettings::Load()
{
    const char *v = std::getenv("VELT_MIME_UF");
    // Only a single digit from 0 to 2 is accepted; any other value, or a missing variable, leaves
    // unfoldMode_ as it was.
    if (v && v[0] >= '0' && v[0] <= '2' && v[1] == '\0')
        unfoldMode_ = v[0] - '0';
}

// Init - keep the folder and make sure it exists: bodies that outgrow
// memory are spilled there, and a library that reported success on a
// missing folder would fail on the first large message instead.
HRESULT CUtils::Init(const WCHAR *tempFolder)
{
    // A null folder becomes empty. The UTF-8 copy uses forward slashes, so a folder given with
    // backslashes still works with std::filesystem.
    tempFolder_ = tempFolder ? tempFolder : u"";
    tempFolderA_ = U2A(tempFolder_);
    for (char &c : tempFolderA_)
        if (c == '\\')
            c = '/';
    // With no folder there is nothing to create and Init succeeds.
    if (!tempFolderA_.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(tempFolderA_, ec);
        // An error is ignored when the folder exists anyway. Otherwise ENOENT maps to
        // path-not-found and every other error to access-denied; the test's "/proc/no/such/folder"
        // fails this way.
        if (ec && !std::filesystem::is_directory(tempFolderA_))
            return HRESULT_FROM_WIN32(ec.value() == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    // Settings are read only after the folder check has passed.
    settings_.Load();
    return S_OK;
}

std::shared_ptr<CBodyStore> CUtils::NewBodyStore() const
{
    return std::make_shared<CBodyStore>(tempFolderA_);
}

std::u16string CUtils::A2U(std::string_view bytes)
{
    try {
        // An allocation failure becomes CAllocException, so callers catching CBaseException-style
        // errors see it; the other converters below do the same.
        return velt::charset::Utf8ToUtf16(bytes);
    } catch (const std::bad_alloc &) {
        throw CAllocException(u"Converting A2U");
    }
}

std::string CUtils::U2A(std::u16string_view text)
{
    try {
        return velt::charset::Utf16ToUtf8(text);
    } catch (const std::bad_alloc &) {
        throw CAllocException(u"Converting U2A");
    }
}

std::u16string CUtils::A2UCharset(std::string_view bytes, std::string_view charset)
{
    try {
        return velt::charset::DecodeText(velt::charset::CodePageFromCharset(charset), bytes);
    } catch (const std::bad_alloc &) {
        throw CAllocException(u"Converting A2U with charset");
    }
}

// U2ACharset - text in the named charset; a charset that cannot be written
// gives UTF-8, so no text is lost.
std::string CUtils::U2ACharset(std::u16string_view text, std::string_view charset)
{
    try {
        std::string out;
        UINT cp = velt::charset::CodePageFromCharset(charset);
        // A charset that maps to code page 0, or that EncodeText cannot write, falls back to
        // UTF-8.
        if (cp == 0 || !velt::charset::EncodeText(cp, text, &out))
            out = velt::charset::Utf16ToUtf8(text);
        return out;
    } catch (const std::bad_alloc &) {
        throw CAllocException(u"Converting U2A with charset");
    }
}

BSTR CUtils::A2BSTR(const char *bytes)
{
    if (!bytes)
        return nullptr;
    size_t n = std::strlen(bytes);
    // SysAllocStringLen with no source allocates n characters for the loop below to fill. strlen
    // stops at the first NUL, so later bytes are never copied.
    BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (!out)
        return nullptr;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(bytes[i]);
    return out;
}

int CUtils::HexPairToByte(char hi, char lo)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    int h = digit(hi), l = digit(lo);
    // Example: 'e','9' gives 14*16+9 = 233 = 0xE9; a non-hex character on either side gives -1.
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

std::string CUtils::Base64Encode(std::string_view bytes)
{
    std::string out;
    // Each started group of three bytes yields exactly four characters, so this reserves the final
    // size.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit value that is cut into four 6-bit indexes: "abc" is
        // 0x616263, which gives "YWJj".
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    // One leftover byte gives two characters and "==", two bytes give three characters and "=":
    // "a" becomes "YQ==" and "ab" becomes "YWI=".
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string CUtils::Base64Decode(std::string_view text)
{
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        // The first "=" ends decoding, so padding and anything after it are ignored.
        if (c == '=')
            break;
        const char *at = std::strchr(kBase64Alphabet, c);
        // strchr also matches the terminating NUL, which is why '\0' is rejected explicitly.
        // Blanks, CR, LF and other characters outside the alphabet are skipped: "YW Jj\r\nZA"
        // decodes to "abcd".
        if (!at || c == '\0')
            continue;
        // bits counts the undecoded low bits of acc and stays below 14. Each time it reaches 8,
        // the top byte is emitted; fewer than 8 leftover bits at the end are dropped.
        acc = (acc << 6) | static_cast<unsigned>(at - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string CUtils::EncodeHeaderValueW(std::u16string_view value, bool fold)
{
    bool plain = true;
    // A value counts as plain only if every unit lies in 0x20 to 0x7F; a plain value is returned
    // unchanged even when it contains "=?".
    for (char16_t c : value)
        if (c < 0x20 || c > 0x7F)
            plain = false;
    if (plain)
        return U2A(value);
    auto word = [](std::u16string_view piece) {
        return "=?utf-8?B?" + Base64Encode(U2A(piece)) + "?=";
    };
    // Unfolded values, and values shorter than 32 UTF-16 units, become a single word.
    if (!fold || value.size() < 32)
        return word(value);
    std::string out;
    while (!value.empty()) {
        // When Utf16CutLength returns 0, a straight cut of up to 32 units keeps the loop moving.
        // Example: 70 'é' is cut into pieces of 32, 32 and 6, giving three words joined by two
        // spaces.
        size_t n = velt::charset::Utf16CutLength(value, 32);
        if (n == 0)
            n = value.size() < 32 ? value.size() : 32;
        if (!out.empty())
            out.push_back(' ');
        out += word(value.substr(0, n));
        value.remove_prefix(n);
    }
    return out;
}

bool CUtils::IsAddressField(std::string_view name)
{
    // Header names are compared case-insensitively with IEquals.
    static const char *const kNames[] = {"From", "To", "Cc", "Bcc", "Reply-To", "Sender", "Errors-To",
                                         "Resent-From", "Resent-To", "Resent-Cc", "Resent-Sender"};
    for (const char *n : kNames)
        if (IEquals(name, n))
            return true;
    return false;
}

// EncodeAddressListW - split at commas outside quotes and angle brackets;
// in each "name <address>" only the name is encoded (without its quotes:
// an encoded word may not stand inside a quoted string).
std::string CUtils::EncodeAddressListW(std::u16string_view value)
{
    std::string out;
    size_t start = 0;
    bool quoted = false;
    int angle = 0;
    // i runs one position past the end, so the last item is emitted without needing a trailing
    // comma.
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            char16_t c = value[i];
            // A quote escaped with a backslash does not toggle the quoted state.
            if (c == '"' && (i == 0 || value[i - 1] != '\\'))
                quoted = !quoted;
            else if (!quoted && c == '<')
                ++angle;
            else if (!quoted && c == '>' && angle > 0)
                --angle;
            // Only a comma outside quotes and angle brackets ends an item.
            if (c != ',' || quoted || angle > 0)
                continue;
        }
        std::u16string_view item = value.substr(start, i - start);
        if (start > 0)
            out.push_back(',');
        // The last "<" separates the name from the address; an item without one is encoded whole.
        size_t lt = item.rfind(u'<');
        if (lt == std::u16string_view::npos) {
            out += EncodeHeaderValueW(item, true);
        } else {
            std::u16string_view name = item.substr(0, lt);
            // The blanks around the name are kept as plain text, and only the core between them is
            // encoded.
            size_t b = 0, e = name.size();
            while (b < e && (name[b] == ' ' || name[b] == '\t'))
                ++b;
            while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\t'))
                --e;
            std::u16string_view lead = name.substr(0, b);
            std::u16string_view core = name.substr(b, e - b);
            std::string encoded = EncodeHeaderValueW(core, true);
            // If encoding was needed and the core is quoted, it is encoded again without its
            // quotes: "\"Müller, J\"" becomes one word for "Müller, J".
            if (encoded.size() >= 2 && encoded.compare(0, 2, "=?") == 0 && core.size() >= 2 && core.front() == '"' &&
                core.back() == '"')
                encoded = EncodeHeaderValueW(core.substr(1, core.size() - 2), true);
            // The address part from "<" onward is never encoded.
            out += U2A(lead) + encoded + U2A(name.substr(e)) + U2A(item.substr(lt));
        }
        start = i + 1;
    }
    return out;
}

// DecodeHeaderValue - adjacent encoded words of one charset are joined
// before conversion, because mailers split multi-byte characters between
// words.
std::u16string CUtils::DecodeHeaderValue(std::string_view raw)
{
    std::u16string out;
    std::string pending;         // bytes of adjacent encoded words
    std::string pendingCharset;  // their charset
    auto flush = [&] {
        if (!pending.empty()) {
            // The bytes are cut at the first NUL before conversion, so no NUL reaches the output.
            size_t nul = pending.find('\0');
            if (nul != std::string::npos)
                pending.resize(nul);
            out += A2UCharset(pending, pendingCharset);
            pending.clear();
        }
    };
    auto plain = [&](std::string_view s) {
        // The pending words are flushed first so that text and decoded words stay in input order.
        flush();
        out += velt::charset::DecodeText(0, s);
    };
    try {
        const char *begin = raw.data();
        const char *end = raw.data() + raw.size();
        boost::cmatch m;
        const char *at = begin;
        bool previousWord = false;
        // Each search starts where the previous match ended, so every byte of the input is visited
        // in order.
        while (at < end && boost::regex_search(at, end, m, EncodedWordRegex())) {
            std::string_view between(at, m[0].first - at);
            // The first character of group 2 is the encoding letter; groups 1 and 3 are used below
            // as the charset and the encoded text.
            char enc = Lower(*m[2].first);
            // A word that touches a letter or digit stands inside a word of
            // text ("abc=?utf-8?q?x?=def") and is text itself.
            bool glued = (m[0].first > begin && IsAlnum(m[0].first[-1])) || (m[0].second < end && IsAlnum(*m[0].second));
            // An unknown encoding or a glued word is copied out as text together with the gap
            // before it. previousWord is reset so that blanks before the next word are kept.
            if ((enc != 'q' && enc != 'b') || glued) {
                plain(std::string_view(at, m[0].second - at));
                previousWord = false;
                at = m[0].second;
                continue;
            }
            bool onlyBlanks = true;
            for (char c : between)
                if (!IsBlank(c) && c != '\r' && c != '\n')
                    onlyBlanks = false;
            // Only a whitespace gap between two decoded words is dropped: "=?utf-8?q?a?=
            // =?utf-8?q?b?=" gives "ab", while "plain =?utf-8?q?b?=" keeps "plain ".
            if (!(previousWord && onlyBlanks))
                plain(between);
            std::string_view charset = CharsetOfWord(std::string_view(m[1].first, m[1].length()));
            // A change of charset flushes the bytes collected so far; words in the same charset
            // keep adding to pending.
            if (!pending.empty() && !IEquals(charset, pendingCharset))
                flush();
            pendingCharset.assign(charset);
            std::string_view text(m[3].first, m[3].length());
            pending += enc == 'q' ? DecodeQ(text) : Base64Decode(text);
            previousWord = true;
            at = m[0].second;
        }
        // The text after the last word is output here, and this call also flushes any pending
        // words.
        plain(std::string_view(at, end - at));
    } catch (const std::runtime_error &) {
        // The expression gave up (too complex): the value is shown as it stands.
        out = velt::charset::DecodeText(0, raw);
    }
    return out;
}

std::vector<std::string_view> CUtils::SplitOutsideQuotes(std::string_view text, char delimiter)
{
    std::vector<std::string_view> pieces;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Inside quotes a backslash skips the next character, so an escaped quote or delimiter
        // does not count.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == delimiter && !quoted) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // An empty piece after a final delimiter is dropped but empty pieces inside are kept:
    // "a;\"b;c\";;d;" gives a, "b;c", "" and d.
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

std::string CUtils::Unquote(std::string_view value)
{
    value = Trim(value);
    // A single leading backslash is dropped before the check for a quote.
    if (!value.empty() && value[0] == '\\')
        value.remove_prefix(1);
    if (value.empty() || value[0] != '"')
        return std::string(Trim(value));
    std::string out;
    for (size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"')
            break;
        if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\'))
            c = value[++i];
        out.push_back(c);
    }
    return out;
}

// ParamValue - the pieces after the first are "name=value"; the name must
// match whole. Of several plain values the first or the last counts, as
// firstWins says. RFC 2231 pieces (name*=charset'lang'%XX, name*0=...,
// name*1*=...) are joined and percent-decoded, and their charset is
// reported in *charset (empty for a plain value).
static std::string ParamValue(std::string_view raw, std::string_view name, bool firstWins, bool *found,
                              std::string *charset)
{
    *found = false;
    charset->clear();
    std::string plainValue;
    bool havePlain = false;
    std::vector<std::pair<int, std::string>> sections;  // RFC 2231 continuation pieces
    std::string extCharset;
    bool haveExt = false;
    for (std::string_view piece : CUtils::SplitOutsideQuotes(raw, ';')) {
        piece = TrimLeft(piece);
        if (!IStartsWith(piece, name))
            continue;
        std::string_view rest = piece.substr(name.size());
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            continue;
        // For "names=x" and name "name" the key is "s", which is neither empty nor starts with
        // "*", so the piece is skipped.
        std::string_view key = Trim(rest.substr(0, eq));
        std::string_view value = rest.substr(eq + 1);
        if (key.empty()) {
            // With firstWins false the last plain value replaces earlier ones: "name=first;
            // name=second" gives "second".
            if (!havePlain || !firstWins)
                plainValue = CUtils::Unquote(value);
            havePlain = true;
            continue;
        }
        if (key[0] != '*')
            continue;
        // "*", "*N" or "*N*".
        key.remove_prefix(1);
        bool extended = false;
        int index = 0;
        if (key.empty()) {
            extended = true;
        } else {
            size_t k = 0;
            // Digits stop being read once index reaches 1000; "*" followed by something other than
            // digits is skipped.
            while (k < key.size() && key[k] >= '0' && key[k] <= '9' && index < 1000)
                index = index * 10 + (key[k++] - '0');
            if (k == 0)
                continue;
            std::string_view tail = key.substr(k);
            // A trailing "*" marks a percent-encoded section, and any other tail skips the piece.
            if (tail == "*")
                extended = true;
            else if (!tail.empty())
                continue;
        }
        std::string v = CUtils::Unquote(value);
        if (extended) {
            // Only section 0 carries charset'lang'. Both quotes must be present, or the value is
            // taken whole.
            if (index == 0) {
                size_t q1 = v.find('\'');
                size_t q2 = q1 == std::string::npos ? q1 : v.find('\'', q1 + 1);
                if (q2 != std::string::npos) {
                    extCharset = v.substr(0, q1);
                    v = v.substr(q2 + 1);
                }
            }
            v = PercentDecode(v);
            haveExt = true;
        }
        // At most 1000 sections are kept.
        if (sections.size() < 1000)
            sections.emplace_back(index, std::move(v));
    }
    if (!sections.empty()) {
        // stable_sort keeps duplicate indexes in arrival order, and any section makes the plain
        // value ignored. Example: "filename*0*=iso-8859-1''caf%E9; filename*1=\".txt\"" joins to
        // "caf\xE9.txt" with charset iso-8859-1.
        std::stable_sort(sections.begin(), sections.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::string joined;
        for (auto &s : sections)
            joined += s.second;
        *found = true;
        // The charset is reported only when a section was percent-encoded; "us-ascii" stands in
        // when none was named.
        if (haveExt)
            *charset = extCharset.empty() ? std::string("us-ascii") : extCharset;
        return joined;
    }
    *found = havePlain;
    return plainValue;
}

std::string CUtils::GetHeaderParamA(std::string_view raw, std::string_view name, bool *found)
{
    bool have = false;
    std::string charset;
    // The first plain value wins here and the charset is discarded, so the raw joined bytes are
    // returned.
    std::string v = ParamValue(raw, name, true, &have, &charset);
    if (found)
        *found = have;
    return v;
}

std::u16string CUtils::GetHeaderParam(std::string_view raw, std::string_view name)
{
    bool found = false;
    std::string charset;
    std::string v = ParamValue(raw, name, false, &found, &charset);
    if (!found)
        return {};
    // RFC 2231 bytes use their charset. A plain value is decoded as a header value, so
    // "=?utf-8?B?w6k=?=.txt" inside quotes gives "é.txt".
    if (!charset.empty())
        return A2UCharset(v, charset);
    return DecodeHeaderValue(v);
}

std::string CUtils::NewBoundary()
{
    GUID g;
    if (FAILED(CoCreateGuid(&g)))
        std::memset(&g, 0, sizeof(g));
    std::string text = "part_" + velt::com::GuidToString(g);
    // Braces and hyphens of the GUID text become underscores, so the boundary contains none of
    // them.
    for (char &c : text)
        if (c == '{' || c == '-' || c == '}')
            c = '_';
    return text;
}

HRESULT InitMimeLib(const WCHAR *tempFolder, CUtils **out)
{
    // *out is written only on success; on any failure it keeps its old value.
    if (!out)
        return E_POINTER;
    CUtils *utils = new (std::nothrow) CUtils();
    if (!utils)
        return E_OUTOFMEMORY;
    HRESULT hr;
    try {
        // A CBaseException thrown by Init is turned into its error code, so no exception leaves
        // this function.
        hr = utils->Init(tempFolder);
    } catch (const CBaseException &e) {
        hr = e.GetErrorCode();
    }
    if (FAILED(hr)) {
        delete utils;
        return hr;
    }
    *out = utils;
    return S_OK;
}

HRESULT InitMimeLibA(const char *tempFolder, CUtils **out)
{
    std::u16string folder;
    try {
        // A conversion failure reported as CBaseException is returned as its code before any
        // handle is created.
        folder = CUtils::A2U(tempFolder ? tempFolder : "");
    } catch (const CBaseException &e) {
        return e.GetErrorCode();
    }
    return InitMimeLib(folder.c_str(), out);
}

HRESULT UninitMimeLib(CUtils *utils)
{
    // Deleting a null pointer does nothing, so UninitMimeLib(nullptr) also returns S_OK.
    delete utils;
    return S_OK;
}
