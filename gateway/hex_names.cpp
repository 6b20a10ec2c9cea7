// hex_names.cpp - the hex-run test of the gateway's own file names.
#include "gateway/hex_names.h"

#include <cctype>

bool IsHexRun(const std::string &s, size_t from, size_t count)
{
    if (s.size() < from || s.size() - from < count)
        return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}
