// job_file_name.cpp - CreateFileNameA: unique job file names.
#include "platform/com/guid.h"
#include "platform/core/lasterror.h"
#include "platform/jobfile/fax_frmt_message.h"

#include <cstdio>
#include <cstring>

/*
 * CreateFileNameA - 32 hexadecimal digits of a random UUID, so names made
 * by several processes at once never meet.
 */
BOOL CreateFileNameA(const char *text, char *buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    buffer[0] = 0;
    GUID g{};
    if (CoCreateGuid(&g) != S_OK)
        return FALSE;
    char name[40];
    std::snprintf(name, sizeof name, "%08X%04X%04X", static_cast<unsigned>(g.Data1), g.Data2, g.Data3);
    for (int i = 0; i < 8; ++i)
        std::snprintf(name + 16 + 2 * i, 3, "%02X", g.Data4[i]);
    size_t need = 32 + 1 + (text ? std::strlen(text) : 0) + 1;
    if (need > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::snprintf(buffer, size, "%s.%s", name, text ? text : "");
    return TRUE;
}
