// crc32_c.h - velthlps::crc32_c, a table-driven CRC-32.
//
// The table is built from the polynomial in its usual bit order, reflected,
// so the default polynomial 0x04C11DB7 gives the published CRC-32 (reflected
// input and output, register starting at all ones, complemented at the
// end): an empty input gives 0. One object belongs to one thread at a time.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>

namespace velthlps {

class crc32_c {
public:
    explicit crc32_c(DWORD polynomial = 0x04C11DB7);
    // reset - start a new sum.
    void reset() { m_register = 0xFFFFFFFFu; }
    // update - run `length` bytes through the register.
    void update(const void *data, size_t length);
    // final - the sum of everything since reset.
    DWORD final() const { return ~m_register; }
    DWORD getvalue() const { return final(); }

private:
    DWORD m_table[256];
    DWORD m_register = 0xFFFFFFFFu;
    DWORD m_polynomial;
};

}  // namespace velthlps
