// bstr.cpp - allocation of counted UTF-16 strings.
//
// Layout: [uint32 byte count][text][zero char16_t], one malloc block; the
// BSTR points at the text. The block is freed from the count's address.
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

BSTR AllocBytes(const void *src, UINT bytes)
{
    // Round up to whole characters and add the terminating zero character.
    size_t total = kPrefix + static_cast<size_t>(bytes) + 2 * sizeof(char16_t);
    char *block = static_cast<char *>(std::malloc(total));
    if (!block)
        return nullptr;
    uint32_t count = bytes;
    std::memcpy(block, &count, kPrefix);
    char *text = block + kPrefix;
    if (src)
        std::memcpy(text, src, bytes);
    else
        std::memset(text, 0, bytes);
    std::memset(text + bytes, 0, 2 * sizeof(char16_t));
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text)
{
    if (!text)
        return nullptr;
    UINT len = 0;
    while (text[len])
        ++len;
    return SysAllocStringLen(text, len);
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT len)
{
    if (len > 0x7FFFFFF0u / sizeof(char16_t))
        return nullptr;
    return AllocBytes(text, static_cast<UINT>(len * sizeof(char16_t)));
}

BSTR SysAllocStringByteLen(const char *bytes, UINT len)
{
    if (len > 0x7FFFFFF0u)
        return nullptr;
    return AllocBytes(bytes, len);
}

BOOL SysReAllocString(BSTR *target, LPCOLESTR text)
{
    if (!target)
        return FALSE;
    BSTR fresh = SysAllocString(text);
    if (text && !fresh)
        return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR s)
{
    if (s)
        std::free(reinterpret_cast<char *>(s) - kPrefix);
}

UINT SysStringByteLen(BSTR s)
{
    if (!s)
        return 0;
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<char *>(s) - kPrefix, kPrefix);
    return count;
}

UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(char16_t); }
