// sms_text.h - the text rules of SMS: trimming, cleaning a job's text and a
// received text, and the list of routed users.
#pragma once

#include <string>

// SmsIsBlank - the white-space characters the SMS texts trim.
bool SmsIsBlank(char16_t c);
// SmsTrim - the text without white space at either end.
std::u16string SmsTrim(const std::u16string &text);
// SmsCleanText - a job's text: each run of characters below U+0021 shrinks
// to its last character, then the ends are trimmed.
std::u16string SmsCleanText(const std::u16string &text);
// SmsCleanReceivedText - a received text: control characters and U+00A0
// become blanks, runs of white space shrink to their last character, and
// the ends are trimmed.
std::u16string SmsCleanReceivedText(std::u16string text);
// SmsAddRoutedUser - append `user` to a list of users separated by U+0001
// unless the list already holds that whole entry (without regard to case):
// a user "ann" is still added when "joanna" is listed.
void SmsAddRoutedUser(std::u16string &list, const std::u16string &user);
