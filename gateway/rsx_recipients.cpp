// rsx_recipients.cpp - recipient entries, their sorting into the fax and the
// SMS job, and the parse of an alias into a recipient record.
#include "gateway/rsx_recipients.h"

#include "mime/utils.h"
#include "platform/core/textutil.h"
#include "platform/unicode/utf8.h"

#include <algorithm>

namespace {

using velt::platform::ToLowerAscii;

constexpr size_t kMaxAliasPieces = 63;
constexpr size_t kFieldChars = 63;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Lower(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t &c : out)
        c = ToLowerAscii(c);
    return out;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

char16_t Delimiter(const RecipientRules &rules) { return rules.lotusNotes ? u'%' : u'@'; }

std::u16string Separators(const RecipientRules &rules) { return rules.separators.empty() ? u".," : rules.separators; }

// CopyField - text into a record field of `chars` characters (cut, terminated).
void CopyField(char16_t *field, std::u16string_view text)
{
    size_t n = std::min(text.size(), kFieldChars);
    std::copy_n(text.data(), n, field);
    field[n] = 0;
}

}  // namespace

std::u16string TrimBlanks(std::u16string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return std::u16string(s.substr(b, e - b));
}

/*
 * DecodeImceaAddress - undo the wrapping of a foreign address. Works on
 * bytes: "+XX" may spell any byte, UTF-8 sequences included.
 */
std::string DecodeImceaAddress(std::string_view address, char separator, IUtilities &utilities)
{
    if (address.size() <= 5)
        return std::string(address);
    std::string head(address.substr(0, 5));
    for (char &c : head)
        c = ToLowerAscii(c);
    if (head != "imcea")
        return std::string(address);

    size_t dash = address.find('-', 5);
    if (dash == std::string_view::npos)
        return "";
    size_t at = address.find('@');
    if (at == std::string_view::npos || at < dash)
        return "";
    std::string_view type = address.substr(5, dash - 5);

    std::string decoded;
    for (size_t i = dash + 1; i < at; ++i) {
        int byte = address[i] == '+' && i + 2 < at ? CUtils::HexPairToByte(address[i + 1], address[i + 2]) : -1;
        if (byte >= 0) {
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            decoded += address[i];
        }
    }

    size_t innerAt = decoded.find('@');
    if (innerAt != std::string::npos) {
        std::u16string name = velt::charset::Utf8ToUtf16(decoded.substr(0, innerAt));
        if (utilities.IsPhoneNumber(name.c_str()))
            decoded.insert(0, "\x7C\x01");
    }
    std::replace(decoded.begin(), decoded.end(), '@', separator);
    return decoded + "@" + std::string(type);
}

/*
 * SplitRecipientEntries - a comma ends an entry only after its "@": display
 * names such as "Doe, John" <j@x> stay whole, quoted text never splits.
 */
std::vector<std::u16string> SplitRecipientEntries(std::u16string_view list)
{
    std::vector<std::u16string> entries;
    std::u16string current;
    bool quoted = false, sawAt = false;
    for (char16_t c : list) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'@' && !quoted)
            sawAt = true;
        if (c == u',' && !quoted && sawAt) {
            entries.push_back(current);
            current.clear();
            sawAt = false;
            continue;
        }
        current += c;
    }
    if (!current.empty() || entries.empty())
        entries.push_back(current);
    return entries;
}

/*
 * ClassifyRecipient - the domain (after the first delimiter) decides; an
 * entry without one is a fax entry. An empty pseudo-domain setting never
 * matches: it would otherwise claim every domain.
 */
RecipientKind ClassifyRecipient(std::u16string_view entry, const RecipientRules &rules)
{
    RecipientKind kind;
    std::u16string text = Lower(TrimBlanks(entry));
    size_t d = text.find(Delimiter(rules));
    if (d == std::u16string::npos)
        return kind;
    std::u16string_view domain = std::u16string_view(text).substr(d + 1);
    if (StartsWith(domain, Lower(TrimBlanks(rules.smsDomain)))) {
        kind.sms = true;
    } else if (StartsWith(domain, Lower(TrimBlanks(rules.faxDomain)))) {
        kind.sms = false;
    } else if (StartsWith(domain, u"sms")) {
        kind.sms = true;
        kind.genericDomain = true;
    } else if (StartsWith(domain, u"fax")) {
        kind.genericDomain = true;
    }
    return kind;
}

/*
 * RecipientAlias - the address begins at the nearest "<" before the
 * delimiter. Mail from the drop (and POP3 mail with "aliasatserver") keeps
 * the local part; other POP3 mail keeps the display text around the address,
 * because the mailbox's own address is the envelope there.
 */
std::u16string RecipientAlias(std::u16string_view entry, const RecipientRules &rules)
{
    std::u16string alias(entry);
    size_t d = alias.find(Delimiter(rules));
    if (d != std::u16string::npos) {
        size_t lt = alias.rfind(u'<', d);
        size_t start = lt == std::u16string::npos ? 0 : lt;
        if (!rules.popMail || rules.aliasAtServer) {
            alias = alias.substr(start, d - start);
        } else {
            size_t gt = alias.find(u'>', d);
            size_t end = gt == std::u16string::npos ? alias.size() : gt + 1;
            alias.erase(start, end - start);
        }
    }
    std::erase_if(alias, [](char16_t c) { return c == u'"' || c == u'<' || c == u'>' || c == u'\\' || c == u'/'; });
    return TrimBlanks(alias);
}

/*
 * ParseAliasIntoRecord - pieces between separators: phone-number pieces
 * make the number (joined by ","), the text pieces before the number fill
 * the five text fields in the record's order.
 */
bool ParseAliasIntoRecord(std::u16string_view alias, const RecipientRules &rules, IUtilities &utilities,
                          personalinfo_s &record)
{
    record = personalinfo_s{};
    std::u16string text = TrimBlanks(alias);
    std::u16string seps = Separators(rules);

    std::vector<std::u16string> pieces(1);
    for (char16_t c : text) {
        if (pieces.size() < kMaxAliasPieces && seps.find(c) != std::u16string::npos)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }

    char16_t *fields[] = {record.szText1, record.szText2, record.szText3, record.szText4, record.szText5};
    size_t nextField = 0;
    std::u16string number;
    for (std::u16string &piece : pieces) {
        if (utilities.IsPhoneNumber(piece.c_str())) {
            if (!number.empty())
                number += u',';
            number += piece;
            continue;
        }
        if (!number.empty()) {
            number += u',';
            continue;
        }
        if (piece.size() >= 2 && piece.compare(0, 2, kNumericNameMarker) == 0)
            piece.erase(0, 2);
        if (nextField < std::size(fields))
            CopyField(fields[nextField++], TrimBlanks(piece));
    }
    if (number.empty())
        return false;

    // A number the record cannot hold whole is no number: a cut one would
    // dial somebody else.
    std::string ansi = velt::charset::Utf16ToUtf8(number);
    if (ansi.size() > kFieldChars)
        return false;
    std::copy(ansi.begin(), ansi.end(), record.szFaxNumber);
    record.szFaxNumber[ansi.size()] = 0;
    if (record.szText1[0] == 0)
        CopyField(record.szText1, number);
    return true;
}

/*
 * IsErrorsMailboxIn - "errors@" counts only where an address begins, so
 * "mirrors@x" or "no-errors@x" are ordinary recipients.
 */
bool IsErrorsMailboxIn(std::u16string_view list)
{
    std::u16string text = Lower(list);
    static constexpr std::u16string_view kMailbox = u"errors@";
    for (size_t pos = text.find(kMailbox); pos != std::u16string::npos; pos = text.find(kMailbox, pos + 1)) {
        if (pos == 0)
            return true;
        char16_t before = text[pos - 1];
        if (IsBlank(before) || before == u'<' || before == u',' || before == u'"' || before == u';' ||
            before == u':' || before == u'(' || before == u'\'')
            return true;
    }
    return false;
}

DWORD PriorityFromHeaders(std::string_view importance, std::string_view xPriority)
{
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char &c : out)
            c = ToLowerAscii(c);
        size_t b = out.find_first_not_of(" \t"), e = out.find_last_not_of(" \t");
        return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
    };
    std::string imp = lower(importance);
    if (!imp.empty()) {
        if (imp == "high")
            return 2;
        if (imp == "low")
            return 1;
        return 0;
    }
    auto has = [&](char c) { return xPriority.find(c) != std::string_view::npos; };
    if (has('1') || has('2'))
        return 2;
    if (has('3'))
        return 0;
    if (has('4') || has('5'))
        return 1;
    return 0;
}
