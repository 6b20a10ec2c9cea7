// crc32_c.cpp - the CRC-32 calculator.
#include "helpers/crc32_c.h"

namespace velthlps {

namespace {
// Mirrors the 32 bits, moving bit i to bit 31 - i, so 0x00000001 becomes 0x80000000.
DWORD Reflect(DWORD v)
{
    DWORD r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i))
            r |= 1u << (31 - i);
    return r;
}
}  // namespace

crc32_c::crc32_c(DWORD polynomial) : m_polynomial(polynomial)
{
    // The table loop shifts right, so it needs the polynomial in reflected bit order.
    DWORD reflected = Reflect(polynomial);
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ reflected : c >> 1;
        m_table[i] = c;
    }
}

void crc32_c::update(const void *data, size_t length)
{
    auto *p = static_cast<const BYTE *>(data);
    // A null pointer ends the loop at once and leaves the register unchanged.
    for (size_t i = 0; p && i < length; ++i)
        m_register = (m_register >> 8) ^ m_table[(m_register ^ p[i]) & 0xFF];
}

}  // namespace velthlps
