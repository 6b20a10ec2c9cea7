// envelope.h - checks of the addresses that reach MAIL FROM and RCPT TO.
//
// An address written into an SMTP command must not be able to change the
// command: it never carries CR, LF, any other control character, '<' or '>',
// and it is bounded. Everything that builds an envelope command goes through
// these functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mailclient {

// kMaxEnvelopeAddress - the longest address accepted, in bytes.
constexpr size_t kMaxEnvelopeAddress = 512;

// IsSafeEnvelopeAddress - true when address may stand between '<' and '>' in
// an SMTP command. The empty address (null sender) is safe; callers decide
// where it is allowed.
bool IsSafeEnvelopeAddress(std::string_view address);

// ParseEnvelopeLine - for a queued-file line (without its CR LF) of the form
// prefix + "<" + address + ">", where prefix is "MAIL FROM:" or "RCPT TO:"
// (letter case ignored): true and the address, when the address is safe.
bool ParseEnvelopeLine(std::string_view line, std::string_view prefix, std::string &address);

// AddressesOfList - the addresses of a header-style list ("Name"
// <a@b>, c@d; ...): the text in angle brackets when there is one, else the
// trimmed entry. Separators inside quotes, brackets and comments do not count.
// Empty entries are left out; the results are not checked.
std::vector<std::string> AddressesOfList(std::string_view list);

}  // namespace mailclient
