// Threads: unique names across threads, and critical sections.
#include "helpers/critsec_c.h"
#include "helpers/hlp_c.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using velthlps::hlp_c;

TEST(HlpFilesThreads, TwoThreadsNeverGetTheSameName)
{
    velt::testing::TempEnv env;
    std::string root = env.root().string();
    std::vector<std::string> a(200), b(200);
    auto gen = [&](std::vector<std::string> &out) {
        for (auto &s : out) {
            char name[32];
            hlp_c::generatefilenameA(root.c_str(), "tmp", name, sizeof name, nullptr, 0, nullptr);
            s = name;
        }
    };
    std::thread t1(gen, std::ref(a)), t2(gen, std::ref(b));
    t1.join();
    t2.join();
    std::set<std::string> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 400u);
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

}  // namespace
