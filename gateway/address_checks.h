// address_checks.h - phone numbers, non-ASCII text and e-mail addresses in
// the texts of a mail (the checks behind IUtilities).
//
// A mail's sender, From, Reply-To and display names are text from outside.
// Nothing of them becomes a recipient or a header before it has been through
// this file: control characters (U+0000 to U+001F, U+007F) go, and an answer
// to a sender goes to the one address IsOneAddress accepts, or to nobody.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// kMaxAnswerAddress - the longest address an answer goes to (the longest
// path an SMTP server must take, less its angle brackets).
inline constexpr size_t kMaxAnswerAddress = 254;

// IsPhoneNumber - true when the text is not empty, every character is one of
// "0123456789+-,() *#/_iI" and at least one is a digit.
bool IsPhoneNumber(const char16_t *text);

// HasNonAsciiChars - true when the flag is zero and the text holds a
// character of 127 or above.
bool HasNonAsciiChars(const char16_t *text, bool flag);

// ExtractEmailAddress - the address of a display text, without its control
// characters: the address in the last "<...>" when that holds an at sign (a
// display name may hold one too); otherwise from the nearest "<" before the
// first at sign (or the start) to the first ">" after it (or the end). Double
// quotes and angle brackets are removed, the result is trimmed. A text
// without an at sign comes back without its control characters; null gives "".
std::u16string ExtractEmailAddress(const char16_t *text);

// WithoutControlChars - the text less U+0000 to U+001F and U+007F (for the
// byte form: less the bytes 0x00 to 0x1F and 0x7F).
std::u16string WithoutControlChars(std::u16string_view text);
std::string WithoutControlChars(std::string_view text);

// IsOneAddress - true when `address` names one recipient and nothing more:
// 1 to kMaxAnswerAddress characters, no blank or control character (C0, DEL,
// C1), none of < > ( ) [ ] \ , ; : " and at most one at sign, which neither
// begins nor ends it.
bool IsOneAddress(std::u16string_view address);

// IsAddressList - true when a sender text (control characters aside) names
// more than one mailbox: outside quoted texts and comments it holds a list
// separator ("," or ";", outside angle brackets too) or more than one
// angle address ("<a@x>,<b@y>", "a@x, <b@y>", "<a@x> <b@y>"). Such a text
// has no answer address, whichever of its addresses ExtractEmailAddress
// would find. A display name with an at sign ("a@x" <b@y>) is no list.
bool IsAddressList(std::u16string_view senderText);

// AnswerAddress - the one address an answer to a mail's sender text (a
// "Sender", "From" or "Reply-To" value, or a job's sender) may go to: its
// ExtractEmailAddress when the text is no list (IsAddressList) and
// IsOneAddress takes that address, else "" (nobody).
std::u16string AnswerAddress(const char16_t *senderText);

// FindEmailAddresses - every address of `text`, in order, appended to `out`.
void FindEmailAddresses(const char *text, std::vector<std::string> &out);
