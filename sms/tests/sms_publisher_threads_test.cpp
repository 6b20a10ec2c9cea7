// The SMS status publisher under concurrent use: values set and requests
// answered while the SMS thread recreates the publisher, and the holder
// ending while requests read the store.
#include "platform/monitoring/monitor.h"
#include "platform/testing/temp_env.h"
#include "sms/sms_details_store.h"
#include "sms/sms_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(SmsPublisherThreads, SetValueAndRequestsRacingCreate)
{
    velt::testing::TempEnv env;
    SmsDetailsStore store((env.program() / "s.xml").string());
    CSmsPublisherHolder holder(&store);
    holder.Create();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            holder.SetValue("queuedSMS", std::to_string(i).c_str());
            holder.UpdateLineValues("1", "status", "Ready");
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            MonitorSnapshot s;
            if (GetZQMonitor()->Get(u"SMS", &s) == S_OK) {
                ++answered;
                EXPECT_EQ(s.values.count(u"deviceName"), 1u);
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i)
            store.SetLastSmsNumber(std::to_string(i).c_str());
    });
    // Recreate until the client has been answered often enough to have met
    // a Create in flight.
    for (int i = 0; i < 200 || answered < 50; ++i) {
        holder.Create();
        std::this_thread::yield();
    }
    done = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_GT(answered.load(), 0);
}

// The holder goes before the store, as the application orders them; a
// request under way when it goes must not read the store afterwards.
TEST(SmsPublisherThreads, HolderAndStoreEndWhileRequestsRun)
{
    velt::testing::TempEnv env;
    for (int round = 0; round < 20; ++round) {
        auto store = std::make_unique<SmsDetailsStore>((env.program() / "s.xml").string());
        auto holder = std::make_unique<CSmsPublisherHolder>(store.get());
        holder->Create();
        std::atomic<bool> done{false};
        std::thread client([&] {
            while (!done) {
                MonitorSnapshot s;
                GetZQMonitor()->Get(u"SMS", &s);
            }
        });
        holder.reset();
        store.reset();
        done = true;
        client.join();
    }
}

}  // namespace
