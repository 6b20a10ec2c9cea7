// address_checks.cpp - phone numbers and e-mail addresses in mail texts.
#include "gateway/address_checks.h"

#include "helpers/hlp_text.h"

#include <boost/regex.hpp>

namespace {

// The address expression: a local part (a run without specials, or a quoted
// text), an at sign and a domain of word characters, dots and dashes.
const boost::regex &AddressExpression()
{
    static const boost::regex expression(
        "((([^<>\\(\\)\\[\\]\\,;:\\s@\"]+)|(\"[^\\\\\"]+\"))@[[:word:]]+[[:word:]\\.-]*)",
        boost::regex::perl | boost::regex::icase);
    return expression;
}

}  // namespace

bool IsPhoneNumber(const char16_t *text)
{
    if (!text || !*text)
        return false;
    static const std::u16string allowed = u"0123456789+-,() *#/_iI";
    bool digit = false;
    for (const char16_t *p = text; *p; ++p) {
        if (allowed.find(*p) == std::u16string::npos)
            return false;
        digit = digit || (*p >= u'0' && *p <= u'9');
    }
    return digit;
}

bool HasNonAsciiChars(const char16_t *text, bool flag)
{
    if (flag || !text)
        return false;
    for (const char16_t *p = text; *p; ++p)
        if (*p >= 127)
            return true;
    return false;
}

/*
 * ExtractEmailAddress - control characters go first, so a U+0001 or a line
 * break hidden in a decoded name can neither split the address nor end up
 * in it.
 */
std::u16string ExtractEmailAddress(const char16_t *text)
{
    std::u16string s = WithoutControlChars(text ? std::u16string_view(text) : std::u16string_view());
    size_t begin, end;
    size_t lastLt = s.rfind(u'<');
    size_t lastGt = lastLt == std::u16string::npos ? lastLt : s.find(u'>', lastLt);
    if (lastGt != std::u16string::npos && s.find(u'@', lastLt) < lastGt) {
        begin = lastLt + 1;
        end = lastGt;
    } else {
        size_t at = s.find(u'@');
        if (at == std::u16string::npos)
            return s;
        size_t lt = s.rfind(u'<', at);
        begin = lt == std::u16string::npos ? 0 : lt + 1;
        size_t gt = s.find(u'>', at);
        end = gt == std::u16string::npos ? s.size() : gt;
    }
    std::u16string address;
    for (char16_t c : s.substr(begin, end - begin))
        if (c != u'"' && c != u'<' && c != u'>')
            address += c;
    velthlps::hlp_text_c::trimW(address.data());
    address.resize(std::char_traits<char16_t>::length(address.c_str()));
    return address;
}

std::u16string WithoutControlChars(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

std::string WithoutControlChars(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

bool IsOneAddress(std::u16string_view address)
{
    static const std::u16string_view specials = u"<>()[]\\,;:\"";
    if (address.empty() || address.size() > kMaxAnswerAddress)
        return false;
    for (char16_t c : address)
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || specials.find(c) != std::u16string_view::npos)
            return false;
    size_t at = address.find(u'@');
    if (at == std::u16string_view::npos)
        return true;
    return at != 0 && at + 1 != address.size() && address.find(u'@', at + 1) == std::u16string_view::npos;
}

/*
 * IsAddressList - one walk over the text: a quoted text ends at its
 * unescaped closing quote, a comment at its matching parenthesis (they
 * nest); what they hold never counts. Control characters go first, as in
 * ExtractEmailAddress, so none of them hides a separator.
 */
bool IsAddressList(std::u16string_view senderText)
{
    std::u16string s = WithoutControlChars(senderText);
    bool quoted = false, angle = false;
    int comment = 0, angleAddresses = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if ((quoted || comment > 0) && c == u'\\') {
            ++i;   // an escaped character, never a delimiter
        } else if (quoted) {
            quoted = c != u'"';
        } else if (comment > 0) {
            comment += c == u'(' ? 1 : c == u')' ? -1 : 0;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'(') {
            comment = 1;
        } else if (c == u'<') {
            angle = true;
            ++angleAddresses;
        } else if (c == u'>') {
            angle = false;
        } else if (c == u',' || c == u';') {
            if (!angle)
                return true;
        }
    }
    return angleAddresses > 1;
}

std::u16string AnswerAddress(const char16_t *senderText)
{
    if (senderText && IsAddressList(senderText))
        return std::u16string();
    std::u16string address = ExtractEmailAddress(senderText);
    return IsOneAddress(address) ? address : std::u16string();
}

void FindEmailAddresses(const char *text, std::vector<std::string> &out)
{
    if (!text)
        return;
    std::string s = text;
    try {
        for (boost::sregex_iterator it(s.begin(), s.end(), AddressExpression()), end; it != end; ++it)
            out.push_back((*it)[1].str());
    } catch (const std::exception &) {
        // The matcher gave up on a hostile text: the addresses found so far stand.
    }
}
