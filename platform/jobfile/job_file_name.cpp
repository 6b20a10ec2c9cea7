// job_file_name.cpp - CreateFileNameA: unique job file names.
#include "platform/core/lasterror.h"
#include "platform/core/random_hex.h"
#include "platform/jobfile/fax_frmt_message.h"

#include <cstdio>
#include <cstring>

/*
 * CreateFileNameA - 32 hexadecimal digits of 128 random bits, so names made
 * by several processes at once never meet, and no other account that writes
 * to the folder can guess the next one and take it first.
 */
BOOL CreateFileNameA(const char *text, char *buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    buffer[0] = 0;
    const std::string name = velt::platform::RandomHexDigits();
    if (name.empty())
        return FALSE;
    size_t need = name.size() + 1 + (text ? std::strlen(text) : 0) + 1;
    if (need > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::snprintf(buffer, size, "%s.%s", name.c_str(), text ? text : "");
    return TRUE;
}
