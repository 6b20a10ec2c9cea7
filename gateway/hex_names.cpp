// hex_names.cpp - the hex-run test of the gateway's own file names.
#include "gateway/hex_names.h"

#include <cctype>

bool IsHexRun(const std::string &s, size_t from, size_t count)
{
    // Checks the size before subtracting, so a `from` past the end cannot wrap the unsigned
    // difference.
    if (s.size() < from || s.size() - from < count)
        return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

size_t GeneratedHexRun(const std::string &s, size_t from, const std::string &after)
{
    // Tries 32 digits, then 8; the run test first guarantees `from + count` is within the string,
    // so `compare` cannot throw.
    for (size_t count : {size_t(32), size_t(8)})
        if (IsHexRun(s, from, count) && s.compare(from + count, after.size(), after) == 0)
            return count;
    return 0;
}
