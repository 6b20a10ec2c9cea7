// loglib_threads_test.cpp - concurrent writers through the log library.
#include "platform/log/loglib.h"
#include "platform/log/tests/log_test_util.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

// Level 0 (error) is always written here, because these logs are opened without %loglevel.
void Write(DWORD h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogLibWriteVA(h, 0, 1, 0, 0, fmt, ap);
    va_end(ap);
}

TEST(LogLibThreads, ConcurrentWritersGiveWholeLines)
{
    velt::testing::TempEnv env;
    DWORD a = 0, b = 0;
    LogLibOpenA(&a, "%source;%csvlogname", "one", "together");
    // Both handles name "together", so they write into one file.
    LogLibOpenA(&b, "%source;%csvlogname", "two", "together");  // same file, second handle
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([=] {
            for (int i = 0; i < kLines; ++i)
                Write(t % 2 ? a : b, "thread %d line %d %s", t, i, std::string(100 + t * 20, 'x').c_str());
        });
    // Closing and reopening a third handle meanwhile disturbs nobody.
    for (int i = 0; i < 50; ++i) {
        DWORD c = 0;
        LogLibOpenA(&c, "%source;%csvlogname", "three", "together");
        LogLibClose(c);
    }
    for (auto &t : threads)
        t.join();
    LogLibClose(a);
    LogLibClose(b);

    auto lines = velt::log::testing::Lines((env.program() / "logs/together.csv").string());
    // The header plus 8 × 300 lines makes 2401.
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    std::map<int, int> next;  // per thread, lines arrive in order
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string msg = velt::log::testing::MessageOf(lines[i]);
        int t = -1, n = -1;
        ASSERT_EQ(sscanf(msg.c_str(), "thread %d line %d", &t, &n), 2) << lines[i];
        // next[t] starts at 0 through the map default, so each thread's lines must read 0, 1, 2
        // and so on.
        EXPECT_EQ(n, next[t]++);
        EXPECT_EQ(msg.size(), msg.find(' ', msg.find("line ") + 5) + 1 + 100 + t * 20u);
    }
}

}  // namespace
