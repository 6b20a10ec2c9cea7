// db_error.cpp - formatting and throwing DbError.
#include "service/db/db_error.h"

#include <cstdio>

void ThrowDbError(const std::string &format, HRESULT hr)
{
    // Goes through uint32_t so that E_FAIL prints as 80004005 under %08lx and is not
    // sign-extended.
    unsigned long code = static_cast<uint32_t>(hr);
    // Measures the length first; the second call writes it plus a terminator. A negative result
    // gives empty text.
    int n = std::snprintf(nullptr, 0, format.c_str(), code);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format.c_str(), code);
    throw DbError(hr, std::move(text));
}

std::string EscapePercent(std::string_view text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}
