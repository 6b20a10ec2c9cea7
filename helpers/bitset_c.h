// bitset_c.h - velthlps::bitset_c, a fixed set of bits.
//
// Made for n bits with (n + 8) / 8 zeroed bytes; bit i is the bit
// 128 >> (i % 8) of byte i / 8, so the bytes read left to right give the
// bits in order. Indexes outside 0..n read as clear and are not written.
// An object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velthlps {

class bitset_c {
public:
    // bitset_c - n bits, all clear (a negative n counts as 0).
    explicit bitset_c(int n);

    // test - whether bit i is set; set / reset - set or clear bit i.
    bool test(int i) const;
    void set(int i);
    void reset(int i);
    // count - the number of bits the set was made for.
    int count() const { return m_count; }

private:
    bool inside(int i) const { return i >= 0 && i <= m_count; }

    std::vector<uint8_t> m_bytes;  // (n + 8) / 8 bytes
    int m_count;                   // n
};

}  // namespace velthlps
