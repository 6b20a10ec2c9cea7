// random_hex.cpp - 128 random bits as hex digits (contract in the header).
#include "platform/core/random_hex.h"

#include "platform/core/lasterror.h"

#include <cerrno>
#include <sys/random.h>

namespace velt::platform {

std::string RandomHexDigits()
{
    unsigned char bytes[kRandomHexDigits / 2];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped,
    // and an EINTR is simply retried.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 also counts as failure, so the loop cannot spin without progress; the
        // caller gets an empty string.
        if (n <= 0) {
            SetLastErrorFromErrno();
            return std::string();
        }
        got += static_cast<size_t>(n);
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(kRandomHexDigits);
    // The high nibble comes first, so byte 0xA7 gives "A7" and 16 bytes give 32 digits.
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

}  // namespace velt::platform
