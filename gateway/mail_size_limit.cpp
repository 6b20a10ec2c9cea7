// mail_size_limit.cpp - the largest mail the gateway takes in, from the
// registry.
#include "gateway/mail_size_limit.h"

#include "platform/registry/registry.h"

const char kMaxMailSizeValue[] = "maxmailsize";

namespace {

const char kE2fgKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG";

} // namespace

// MaxMailSize - the registry's value when set and non-zero, else the default.
uint64_t MaxMailSize()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kE2fgKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return kDefaultMaxMailSize;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, kMaxMailSizeValue, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value || value == 0)
        return kDefaultMaxMailSize;
    return value;
}
