// bitset_c.cpp - velthlps::bitset_c.

#include "helpers/bitset_c.h"

namespace velthlps {

// For n = 10, (10 + 8) / 8 = 2 bytes, room for bits 0..15; a negative n becomes 0 and still gets 1
// byte.
bitset_c::bitset_c(int n) : m_count(n < 0 ? 0 : n) { m_bytes.assign(static_cast<size_t>(m_count + 8) / 8, 0); }

// Bit 9 lives in byte 1 under mask 128 >> 1 = 64; inside() is checked first, so the index never
// leaves the vector.
bool bitset_c::test(int i) const { return inside(i) && (m_bytes[static_cast<size_t>(i / 8)] & (128 >> (i % 8))); }

void bitset_c::set(int i)
{
    if (inside(i))
        m_bytes[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(128 >> (i % 8));
}

void bitset_c::reset(int i)
{
    if (inside(i))
        m_bytes[static_cast<size_t>(i / 8)] &= static_cast<uint8_t>(~(128 >> (i % 8)));
}

}  // namespace velthlps
