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

std::u16string ExtractEmailAddress(const char16_t *text)
{
    std::u16string s = text ? text : u"";
    size_t at = s.find(u'@');
    if (at == std::u16string::npos)
        return s;
    size_t lt = s.rfind(u'<', at);
    size_t begin = lt == std::u16string::npos ? 0 : lt + 1;
    size_t gt = s.find(u'>', at);
    std::u16string address;
    for (char16_t c : s.substr(begin, (gt == std::u16string::npos ? s.size() : gt) - begin))
        if (c != u'"' && c != u'<' && c != u'>')
            address += c;
    velthlps::hlp_text_c::trimW(address.data());
    address.resize(std::char_traits<char16_t>::length(address.c_str()));
    return address;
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
