// Threading test of the string buffers: many threads making, growing,
// copying and freeing objects of both classes at once.
#include "helpers/string_c.h"
#include "helpers/stringw_c.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(StringBufferThreads, ConcurrentAllocationIsSafe)
{
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 2000; ++i) {
                velthlps::string_c s;
                s.appendformat("%d-%d", t, i);
                velthlps::stringw_c w(s.c_str());
                w.append(std::u16string(static_cast<size_t>(i % 300), u'w').c_str());
                velthlps::string_c copy = s;
                if (copy == s && w.length() == s.length() + i % 300)
                    ++ok[static_cast<size_t>(t)];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int n : ok)
        EXPECT_EQ(n, 2000);
}
