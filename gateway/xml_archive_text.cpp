// xml_archive_text.cpp - escaping and cleaning archive values.
#include "gateway/xml_archive_text.h"

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool Allowed(char16_t c)
{
    // Below 0x20, only tab, LF and CR are kept; U+FFFE and U+FFFF are dropped as well.
    if (c < 0x20)
        return c == u'\t' || c == u'\n' || c == u'\r';
    return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

std::u16string XmlArchiveAllowedText(const char16_t *value)
{
    std::u16string out;
    // A null value gives an empty result.
    for (const char16_t *p = value; p && *p; ++p) {
        // A surrogate is kept only as a high-low pair, and lone surrogates are dropped; reading
        // p[1] stays inside the string because p[0] is nonzero.
        if (IsHigh(p[0]) && IsLow(p[1])) {
            out += p[0];
            out += p[1];
            ++p;
        } else if (!IsHigh(*p) && !IsLow(*p) && Allowed(*p)) {
            out += *p;
        }
    }
    return out;
}

std::u16string XmlArchivePlain(const char16_t *value)
{
    std::u16string out;
    // The value is cleaned first, then &, < and > are escaped; quotes are left as they are.
    for (char16_t c : XmlArchiveAllowedText(value)) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>')
            out += u"&gt;";
        else
            out += c;
    }
    return out;
}

std::u16string XmlArchiveCdata(const char16_t *value)
{
    // Null gives no section at all, while an empty string gives an empty CDATA section.
    if (!value)
        return std::u16string();
    std::u16string text = XmlArchiveAllowedText(value);
    std::u16string out = u"<![CDATA[";
    size_t from = 0;
    // For example, "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
    for (size_t at; (at = text.find(u"]]>", from)) != std::u16string::npos; from = at + 2) {
        // "]]" ends this section; ">" starts the next one.
        out += text.substr(from, at + 2 - from);
        out += u"]]><![CDATA[";
    }
    out += text.substr(from);
    out += u"]]>";
    return out;
}
