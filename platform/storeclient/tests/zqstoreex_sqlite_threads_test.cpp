// The store client used by two threads at once, as the SMS thread and the
// receive thread use the one process-wide object: each walks on its own.
#include "platform/storeclient/zqstoreex_sqlite.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr DWORD kHeader = 40, kRecord = 8, kFixed = 7;

TEST(StoreClientThreads, EachThreadWalksOnItsOwn)
{
    velt::testing::TempEnv env;
    std::string path = (env.program() / "s.fst").string();
    zqstoreex_c store;
    ASSERT_EQ(store.initialise(kHeader, kRecord, kFixed, 0, 0), 1);
    ASSERT_EQ(store.create(path.c_str(), "DB", 1, kFixed), 1);
    for (int i = 0; i < 50; ++i) {
        char r[kRecord] = {};
        std::snprintf(r, sizeof r, "%d", i);
        ASSERT_EQ(store.append(r, 1), 1);
    }
    std::atomic<int> bad{0};
    auto walker = [&] {
        if (store.initialise(kHeader, kRecord, kFixed, 0, 0) != 1 || store.open(path.c_str(), 1, kFixed) != 1) {
            ++bad;
            return;
        }
        for (int round = 0; round < 20; ++round) {
            store.rewind();
            char r[kRecord];
            int seen = 0, last = 0;
            for (int index; (index = store.next(r, 0)) >= 0; ++seen) {
                if (index <= last)
                    ++bad;  // a walk never goes back
                last = index;
            }
            if (seen != 50)
                ++bad;
        }
        store.close();
    };
    std::thread a(walker), b(walker);
    walker();  // this thread's session was the creator's
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
