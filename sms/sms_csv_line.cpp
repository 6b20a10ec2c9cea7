// sms_csv_line.cpp - the lines of the SMS CSV logs.
#include "sms/sms_csv_line.h"

#include "platform/unicode/utf8.h"

#include <cstdio>

namespace {

constexpr size_t kMaxCsvMessage = 800;

void Field(std::u16string &line, const char16_t *text, size_t limit = std::u16string::npos)
{
    if (!line.empty())
        line += u',';
    line += u'"';
    if (text) {
        for (size_t i = 0; text[i] && i < limit; ++i) {
            const char16_t c = text[i];
            if (c == u'"')
                line += u"\"\"";
            else if (c == u'\r' || c == u'\n')
                line += u' ';
            else
                line += c;
        }
    }
    line += u'"';
}

std::u16string Widen(const char *text)
{
    return text ? velt::charset::Utf8ToUtf16(text) : std::u16string();
}

}  // namespace

std::u16string SmsCsvLine(const SYSTEMTIME &now, const char16_t *sender, const char16_t *recipient,
                          const char *status, const char16_t *message, const char *details)
{
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    std::u16string line;
    Field(line, Widen(date).c_str());
    Field(line, Widen(time).c_str());
    Field(line, sender);
    Field(line, recipient);
    Field(line, status ? Widen(status).c_str() : nullptr);
    Field(line, message, kMaxCsvMessage);
    Field(line, details ? Widen(details).c_str() : nullptr);
    return line;
}

long SmsPartCount(long length, long partLength)
{
    if (partLength <= 0)
        partLength = 160;
    return length / partLength + (length % partLength ? 1 : 0);
}
