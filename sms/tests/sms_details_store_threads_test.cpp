// The SMS sent-details store used from several threads at once: the SMS
// thread adding records, the status interface setting the last number and
// the publisher reading the counts.
#include "platform/testing/temp_env.h"
#include "sms/sms_details_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(SmsDetailsStoreThreads, ConcurrentChangesAndReadsLoseNothing)
{
    velt::testing::TempEnv env;
    SmsDetailsStore store((env.program() / "s.xml").string());
    store.Load();
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kEach; ++i) {
                store.AddSentSms("a@x", ("+" + std::to_string(t * 1000 + i)).c_str(), (i & 1) == 0);
                store.SetLastSmsNumber(std::to_string(i).c_str());
                std::string last;
                DWORD local = 0, international = 0;
                store.GetDetails(last, local, international);
            }
        });
    for (std::thread &t : threads)
        t.join();
    SmsDetailsStore reread((env.program() / "s.xml").string());
    reread.Load();
    std::string last;
    DWORD local = 0, international = 0;
    reread.GetDetails(last, local, international);
    EXPECT_EQ(local + international, static_cast<DWORD>(kThreads * kEach));
    EXPECT_EQ(local, static_cast<DWORD>(kThreads * ((kEach + 1) / 2)));
}

}  // namespace
