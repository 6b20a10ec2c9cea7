// smtp_csv_line.cpp - the lines of the SMTP CSV logs (see smtp_csv_line.h).
#include "gateway/smtp_csv_line.h"

#include "helpers/hlp_text.h"

#include <cstdio>

namespace {

constexpr size_t kRecipientLimit = 1023;

// Field - trimmed, double quotes made single, quoted when it holds a comma.
std::u16string Field(const char16_t *text)
{
    std::u16string f = text ? text : u"";
    velthlps::hlp_text_c::trimW(f.data());
    // trimW works in place on the buffer, so the length is taken again up to its first null
    // character.
    f.resize(std::char_traits<char16_t>::length(f.c_str()));
    for (char16_t &c : f)
        if (c == u'"')
            c = u'\'';
    return f.find(u',') == std::u16string::npos ? f : u"\"" + f + u"\"";
}

// Each byte is widened as it is, which keeps the digit, dash and comma stamp unchanged.
std::u16string Ascii(const char *s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

}  // namespace

std::vector<std::u16string> SmtpCsvLines(const SYSTEMTIME &now, const char16_t *subject, const char16_t *sender,
                                         const char16_t *recipients, const char16_t *status)
{
    std::vector<std::u16string> lines;
    // A null text gives no line, while an empty one still gives one line with an empty recipient.
    if (!recipients)
        return lines;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d,%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    std::u16string_view all(recipients);
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(u',', start);
        // Without a further comma the token runs to the end, so "a,b," gives "a", "b" and then "".
        std::u16string_view token = all.substr(start, comma == std::u16string_view::npos ? all.npos : comma - start);
        std::u16string recipient(token.substr(0, kRecipientLimit));
        std::u16string line = Ascii(stamp) + u", " + Field(subject) + u", " + Field(sender) + u", " +
                              Field(recipient.c_str());
        // The status follows its comma without the blank the other fields get.
        if (status)
            line += u"," + Field(status);
        // This runs over the whole joined line, so control characters in any field, quoted or not,
        // become blanks.
        for (char16_t &c : line)
            if (c < 32)
                c = u' ';
        lines.push_back(std::move(line));
        if (comma == std::u16string_view::npos)
            break;
        start = comma + 1;
    }
    return lines;
}
