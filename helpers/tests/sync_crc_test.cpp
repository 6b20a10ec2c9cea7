// Mutexes and locks of one process, and the CRC-32 calculator.
#include "helpers/crc32_c.h"
#include "helpers/critsec_c.h"
#include "helpers/mutexobj.h"
#include "platform/core/lasterror.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(MutexLock, FreeMutexIsTakenUntilRelease)
{
    velt::testing::TempEnv env;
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

TEST(CritSec, LockObjectsNestAndANullSectionDoesNothing)
{
    velthlps::critsec_c cs;
    {
        velthlps::critseclock_c a(&cs);
        velthlps::critseclock_c b(&cs);  // recursive for the owner
        b.unlock();
        b.unlock();
        a.lock();  // locking twice holds once
    }
    velthlps::critseclock_c none(nullptr);
    none.lock();
    none.unlock();
    // Fully released: another thread can take it.
    std::thread t([&] { velthlps::critseclock_c c(&cs); });
    t.join();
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
        velthlps::crc32_c crc;
        crc.update(c.data.data(), c.data.size());
        EXPECT_EQ(crc.final(), c.crc) << c.data;
    }
    velthlps::crc32_c split;
    split.update("1234", 4);
    split.update("56789", 5);
    EXPECT_EQ(split.getvalue(), 0xCBF43926u);
    split.reset();
    EXPECT_EQ(split.final(), 0u);
}

}  // namespace
