// sms_csv_line.cpp - the lines of the SMS CSV logs.
#include "sms/sms_csv_line.h"

#include "platform/log/loglib.h"
#include "platform/unicode/utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

namespace {

constexpr size_t kMaxCsvMessage = 800;
constexpr size_t kFields = 7;

// Escaped - one field's text as it stands between its quotes: a quote
// doubled, CR and LF as blanks.
std::u16string Escaped(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        if (c == u'"')
            out += u"\"\"";
        else if (c == u'\r' || c == u'\n')
            out += u' ';
        else
            out += c;
    }
    return out;
}

// CutEscaped - the longest start of an escaped field that fits `budget`
// units, never ending inside a doubled quote or a surrogate pair.
std::u16string CutEscaped(const std::u16string &field, size_t budget)
{
    if (field.size() <= budget)
        return field;
    size_t n = velt::charset::Utf16CutLength(field, budget);
    // Doubled quotes come in pairs: an odd run of quotes at the end means
    // the cut fell between the two.
    size_t quotes = 0;
    while (quotes < n && field[n - 1 - quotes] == u'"')
        ++quotes;
    if (quotes % 2)
        --n;
    return field.substr(0, n);
}

std::u16string Widen(const char *text)
{
    return text ? velt::charset::Utf8ToUtf16(text) : std::u16string();
}

}  // namespace

std::u16string SmsCsvLine(const SYSTEMTIME &now, const char16_t *sender, const char16_t *recipient,
                          const char *status, const char16_t *message, const char *details, size_t maxLength)
{
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    std::u16string_view text = message ? std::u16string_view(message) : std::u16string_view();
    text = text.substr(0, velt::charset::Utf16CutLength(text, kMaxCsvMessage));
    std::array<std::u16string, kFields> fields = {
        Escaped(Widen(date)),  Escaped(Widen(time)),   Escaped(sender ? sender : u""),
        Escaped(recipient ? recipient : u""), Escaped(Widen(status)), Escaped(text),
        Escaped(Widen(details))};

    // The whole line must fit the log's line length, or the log would cut
    // it and lose a closing quote: the longest fields give way first, each
    // keeping an even share of what is left (every field keeps its quotes).
    const size_t frame = kFields * 3 - 1;  // two quotes per field, commas between
    size_t room = maxLength > frame ? maxLength - frame : 0;
    const size_t total = std::accumulate(fields.begin(), fields.end(), size_t(0),
                                         [](size_t sum, const std::u16string &f) { return sum + f.size(); });
    if (total > room) {
        std::array<size_t, kFields> order;
        std::iota(order.begin(), order.end(), size_t(0));
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return fields[a].size() < fields[b].size(); });
        for (size_t k = 0; k < kFields; ++k) {
            std::u16string &field = fields[order[k]];
            field = CutEscaped(field, room / (kFields - k));
            room -= field.size();
        }
    }
    std::u16string line;
    for (const std::u16string &field : fields) {
        if (!line.empty())
            line += u',';
        line += u'"';
        line += field;
        line += u'"';
    }
    return line;
}

long SmsPartCount(long length, long partLength)
{
    if (partLength <= 0)
        partLength = 160;
    return length / partLength + (length % partLength ? 1 : 0);
}
