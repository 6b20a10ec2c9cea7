// guid.cpp - GUID comparison, string form and creation.
#include "platform/com/guid.h"

#include <cstdio>
#include <cstring>

#include <sys/random.h>

bool operator<(const GUID &a, const GUID &b)
{
    // Orders by the raw bytes of the struct rather than field by field. That still gives a strict
    // total order, enough for GUIDs as std::map and std::set keys.
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

namespace velt::com {

std::string GuidToString(REFGUID g)
{
    char buf[40];
    // Produces 38 characters plus the terminator, within the 40-byte buffer. %X writes upper case,
    // matching the expected string form.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::u16string GuidToStringW(REFGUID g)
{
    std::string s = GuidToString(g);
    // Widening each char works because the formatted text is ASCII only.
    return std::u16string(s.begin(), s.end());
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Returns -1 for any non-hex character, which makes the caller refuse the whole string.
    return -1;
}

}  // namespace

bool GuidFromString(std::string_view text, GUID *out)
{
    /*
     * Sanity checks: optional braces around exactly 8-4-4-4-12 hex digits.
     */
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    // Checking out here means every false return happens before *out is written.
    if (text.size() != 36 || !out)
        return false;
    BYTE bytes[16];
    size_t n = 0;
    // Four dashes plus 32 hex digits make 36 characters. Every group has an even length, so a
    // digit pair never straddles a dash and text[i + 1] stays in range. n ends at exactly 16.
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[n++] = static_cast<BYTE>(hi << 4 | lo);
        i += 2;
    }

    /*
     * The first three groups are numbers, the last two bytes in order.
     */
    GUID g;
    // The first three groups are read most significant byte first, so "F9B4D2AD" gives Data1
    // 0xF9B4D2AD.
    g.Data1 = static_cast<DWORD>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    g.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    // The last 8 bytes are copied in text order, with no byte swapping.
    std::memcpy(g.Data4, bytes + 8, 8);
    *out = g;
    return true;
}

}  // namespace velt::com

HRESULT CoCreateGuid(GUID *out)
{
    if (!out)
        return E_POINTER;
    BYTE b[16];
    // A short read counts as a failure, just like an error return.
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
        return E_FAIL;
    // Setting the top nibble of byte 6 to 4 is what makes Data3 >> 12 equal 4.
    b[6] = static_cast<BYTE>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<BYTE>((b[8] & 0x3F) | 0x80);  // variant 1
    // Bytes are packed in the same big-endian way as in GuidFromString.
    out->Data1 = static_cast<DWORD>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    out->Data2 = static_cast<WORD>(b[4] << 8 | b[5]);
    out->Data3 = static_cast<WORD>(b[6] << 8 | b[7]);
    std::memcpy(out->Data4, b + 8, 8);
    return S_OK;
}
