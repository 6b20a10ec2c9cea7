// sasl.h - the encodings of SMTP authentication: base64 and the CRAM-MD5
// answer.
#pragma once

#include <string>
#include <string_view>

namespace mailclient {

// Base64Encode - standard alphabet, padded, no line breaks.
std::string Base64Encode(std::string_view data);

// Base64Decode - false for text that is not valid padded base64.
bool Base64Decode(std::string_view text, std::string &out);

// CramMd5Answer - user + " " + lower-case hex HMAC-MD5(password, challenge),
// the text that is then base64-encoded for the server.
std::string CramMd5Answer(std::string_view user, std::string_view password, std::string_view challenge);

}  // namespace mailclient
