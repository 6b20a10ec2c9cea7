// Mutexes and locks of one process, and the CRC-32 calculator.
#include "helpers/crc32_c.h"
#include "helpers/mutexobj.h"
#include "platform/core/lasterror.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(MutexLock, FreeMutexIsTakenUntilRelease)
{
    velt::testing::TempEnv env;
    // Both mutexobj instances are built with the same name, and the second lock below is taken on
    // the other object by the same thread. The handle check stops the test at once if the first
    // mutex could not be made.
    velthlps::mutexobj guard("Quorvel_Networks_SMTP_MTA", nullptr, false);
    ASSERT_NE(guard.gethandle(), nullptr);
    {
        velthlps::mutexlock_c lock(guard, false);
        EXPECT_FALSE(lock.isownedelsewhere());  // free: now ours
        velthlps::mutexobj other("Quorvel_Networks_SMTP_MTA", nullptr, false);
        velthlps::mutexlock_c second(other, false);
        EXPECT_FALSE(second.isownedelsewhere());  // the same thread may take it again
        second.release();
        second.release();  // once only
        lock.release();
    }
    velthlps::mutexobj failed(nullptr, nullptr, false);  // no name: a process-local mutex
    velthlps::mutexlock_c lock(failed, true);
    EXPECT_FALSE(lock.isownedelsewhere());
}

TEST(Crc32, PublishedCheckValues)
{
    struct Case {
        std::string data;
        DWORD crc;
    } cases[] = {
        {"", 0x00000000},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const Case &c : cases) {
        // A fresh calculator for each case, so each check value covers only that case's bytes; the
        // empty input gives zero.
        velthlps::crc32_c crc;
        crc.update(c.data.data(), c.data.size());
        EXPECT_EQ(crc.final(), c.crc) << c.data;
    }
    velthlps::crc32_c split;
    // Feeding the nine bytes in two calls must give the same value as one call, and getvalue reads
    // it without finishing; after reset, final over no data gives zero, as in the empty case.
    split.update("1234", 4);
    split.update("56789", 5);
    EXPECT_EQ(split.getvalue(), 0xCBF43926u);
    split.reset();
    EXPECT_EQ(split.final(), 0u);
}

}  // namespace
