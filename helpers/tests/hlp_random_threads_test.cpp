// Threading test of the helper sequence: concurrent callers each take a
// step; no step is lost or repeated.
#include "helpers/hlp_c.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(HlpRandomThreads, EveryStepIsTakenOnce)
{
    // The sequence from seed 0, one step per call, on one thread.
    velthlps::hlp_c::setrandomseed(0);
    std::vector<int> serial;
    for (int i = 0; i < 4000; ++i)
        serial.push_back(velthlps::hlp_c::random(65536));

    velthlps::hlp_c::setrandomseed(0);
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 1000; ++i)
                got[t].push_back(velthlps::hlp_c::random(65536));
        });
    for (auto &th : threads)
        th.join();
    std::multiset<int> all, want(serial.begin(), serial.end());
    for (auto &v : got)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all, want);
}
