// Threads: unique names across threads, and critical sections.
#include "helpers/critsec_c.h"
#include "helpers/hlp_c.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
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
            char name[64];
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
    // Shared with the other thread below, which may outlive a failed test.
    auto cs = std::make_shared<velthlps::critsec_c>();
    {
        velthlps::critseclock_c a(cs.get());
        velthlps::critseclock_c b(cs.get());  // recursive for the owner
        b.unlock();
        b.unlock();
        a.lock();  // locking twice holds once
    }
    velthlps::critseclock_c none(nullptr);
    none.lock();
    none.unlock();

    /*
     * Fully released: another thread can take it. A hold left behind would
     * block that thread for ever; the bound (far above the microseconds the
     * step takes) makes that a failure that says so, not a hung test.
     */
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> tookIt = taken->get_future();
    std::thread t([cs, taken] {
        velthlps::critseclock_c c(cs.get());
        taken->set_value();
    });
    bool released = tookIt.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (released)
        t.join();
    else
        t.detach();  // blocked for good; it owns what it uses
    EXPECT_TRUE(released) << "the section is still held after every lock object left it";
}

}  // namespace
