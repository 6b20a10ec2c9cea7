// hlp_random.h - velthlps::hlp_random_c (part of velthlps::hlp_c) and
// velthlps::CRandomSeed: small random-number helpers.
//
// `random` is a fixed, repeatable sequence that stored data relies on:
// seed = ((seed * 34049 + 34050) / 5) + 1, kept to its low 16 bits; the seed
// is 1234 at start, and a seed of 0 gives 6811. It can't change. The seed is
// updated atomically, so threads calling at once each get a step of the
// sequence.
#pragma once

#include "platform/core/wintypes.h"

namespace velthlps {

class hlp_random_c {
public:
    // random - the next number of the sequence modulo n (0 .. n-1); 0 for
    // n below 1 (instead of a division by zero).
    static int random(int n);
    // setrandomseed - restart the sequence from seed (its low 16 bits are
    // kept after the first step).
    static void setrandomseed(DWORD seed);
};

// CRandomSeed - the runtime's random generator, seeded once per process
// from the monotonic clock by the first object constructed.
class CRandomSeed {
public:
    CRandomSeed();
    // RandomNumber - a runtime random number modulo 65535.
    static int RandomNumber();
    // RandomShort - a runtime random number modulo 32767, as 16 bits.
    static short RandomShort();
    // RandomValue - a runtime random number as it comes.
    static int RandomValue();
    // GenerateRandomString - n characters from [0-9A-Za-z] and a terminator
    // into buf (which must hold n + 1); nothing for a null buf or n < 0.
    static void GenerateRandomString(char *buf, int n);
};

}  // namespace velthlps
