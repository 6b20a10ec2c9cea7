// closehandle_c_test.cpp - the owned handle closes exactly once.
#include "helpers/closehandle_c.h"
#include "platform/kernel/event.h"

#include <gtest/gtest.h>

namespace {

TEST(CloseHandleHolder, ClosesOnceAndOnAttach)
{
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(first, nullptr);
    {
        velthlps::closehandle_c holder(first);
        // attach closes the handle it held before taking the new one, which is why closing first
        // by hand then fails.
        holder.attach(second);  // the first is closed
        EXPECT_FALSE(CloseHandle(first));
        EXPECT_EQ(holder.close(), TRUE);
        EXPECT_EQ(holder.get(), INVALID_HANDLE_VALUE);
        // After a close the holder keeps INVALID_HANDLE_VALUE, and closing with nothing held
        // returns -1, as the empty holder shows too.
        EXPECT_EQ(holder.close(), -1);
    }
    EXPECT_FALSE(CloseHandle(second));
    velthlps::closehandle_c empty;
    EXPECT_EQ(empty.close(), -1);
}

}  // namespace
