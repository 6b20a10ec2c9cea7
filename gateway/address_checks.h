// address_checks.h - phone numbers, non-ASCII text and e-mail addresses in
// the texts of a mail (the checks behind IUtilities).
#pragma once

#include <string>
#include <vector>

// IsPhoneNumber - true when the text is not empty, every character is one of
// "0123456789+-,() *#/_iI" and at least one is a digit.
bool IsPhoneNumber(const char16_t *text);

// HasNonAsciiChars - true when the flag is zero and the text holds a
// character of 127 or above.
bool HasNonAsciiChars(const char16_t *text, bool flag);

// ExtractEmailAddress - the address of a display text: from the nearest "<"
// before the first at sign (or the start) to the first ">" after it (or the
// end), without double quotes and angle brackets, trimmed. A text without an
// at sign comes back unchanged; null gives "".
std::u16string ExtractEmailAddress(const char16_t *text);

// FindEmailAddresses - every address of `text`, in order, appended to `out`.
void FindEmailAddresses(const char *text, std::vector<std::string> &out);
