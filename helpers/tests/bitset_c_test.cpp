// bitset_c_test.cpp - the bit set: bit order and indexes out of range.
#include "helpers/bitset_c.h"

#include <gtest/gtest.h>

namespace {

TEST(BitSet, SetTestResetAndBounds)
{
    velthlps::bitset_c bits(10);
    EXPECT_EQ(bits.count(), 10);
    for (int i : {0, 7, 8, 10})
        bits.set(i);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(bits.test(i), i == 0 || i == 7 || i == 8 || i == 10) << i;
    bits.set(-1);
    bits.set(11);
    bits.set(1000);
    EXPECT_FALSE(bits.test(-1));
    EXPECT_FALSE(bits.test(11));
    EXPECT_FALSE(bits.test(1000));
    bits.reset(7);
    EXPECT_FALSE(bits.test(7));
    EXPECT_TRUE(bits.test(8));
    velthlps::bitset_c none(-5);
    none.set(0);
    EXPECT_TRUE(none.test(0));  // n = 0 still holds index 0
    EXPECT_FALSE(none.test(1));
}

}  // namespace
