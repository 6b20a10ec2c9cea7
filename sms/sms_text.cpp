// sms_text.cpp - the text rules of SMS (see sms_text.h).
#include "sms/sms_text.h"

#include <algorithm>

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool SameText(const std::u16string &a, const std::u16string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

}  // namespace

bool SmsIsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string SmsTrim(const std::u16string &text)
{
    size_t a = 0, b = text.size();
    while (a < b && SmsIsBlank(text[a]))
        ++a;
    while (b > a && SmsIsBlank(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

// SmsCleanText - each run of characters below U+0021 shrinks to its last
// character, then blanks at both ends go.
std::u16string SmsCleanText(const std::u16string &text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x21 && i + 1 < text.size() && text[i + 1] < 0x21)
            continue;
        out += text[i];
    }
    return SmsTrim(out);
}

// SmsAddRoutedUser - append `user` to a list of users separated by U+0001
// unless the list already holds that whole entry (without regard to case):
// a user "ann" is still added when "joanna" is listed.
void SmsAddRoutedUser(std::u16string &list, const std::u16string &user)
{
    if (user.empty())
        return;
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        size_t end = list.find(u'\x0001', start);
        if (end == std::u16string::npos)
            end = list.size();
        if (SameText(list.substr(start, end - start), user))
            return;
        start = end + 1;
    }
    if (!list.empty())
        list += u'\x0001';
    list += user;
}

// SmsCleanReceivedText - control characters and U+00A0 become blanks,
// runs of blanks shrink to one, and the ends are trimmed.
std::u16string SmsCleanReceivedText(std::u16string text)
{
    for (char16_t &c : text)
        if ((c >= 1 && c <= 0x1F) || c == 0xA0)
            c = u' ';
    text = SmsTrim(text);
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (SmsIsBlank(text[i]) && i + 1 < text.size() && SmsIsBlank(text[i + 1]))
            continue;
        out += text[i];
    }
    return SmsTrim(out);
}

