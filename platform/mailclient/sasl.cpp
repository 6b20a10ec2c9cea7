// sasl.cpp - base64 and CRAM-MD5 for SMTP authentication.
#include "platform/mailclient/sasl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace mailclient {

std::string Base64Encode(std::string_view data)
{
    // Four output characters for every started group of three bytes: 5 input bytes give 4 * ((5 +
    // 2) / 3) = 8 characters, padding included.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

bool Base64Decode(std::string_view text, std::string &out)
{
    out.clear();
    // Padded base64 always comes in groups of four characters, so any other length is refused
    // before decoding.
    if (text.size() % 4 != 0)
        return false;
    // Refusing every other byte here, whitespace included, keeps the decoder from skipping
    // characters that would make the padding count below wrong.
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
                  c == '=';
        if (!ok)
            return false;
    }
    if (text.empty())
        return true;
    std::string buf(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(buf.data()),
                            reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t pad = 0;
    // Example: "QQ==" decodes to 3 bytes with pad 2, leaving the single byte 'A'.
    if (text.back() == '=')
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    buf.resize(size_t(n) - pad);
    out = std::move(buf);
    return true;
}

std::string CramMd5Answer(std::string_view user, std::string_view password, std::string_view challenge)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The password is the HMAC key and the challenge the message; MD5 gives 16 bytes, so the
    // answer ends in 32 hex digits.
    HMAC(EVP_md5(), password.data(), int(password.size()), reinterpret_cast<const unsigned char *>(challenge.data()),
         challenge.size(), md, &len);
    static const char hex[] = "0123456789abcdef";
    std::string out(user);
    out += ' ';
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace mailclient
