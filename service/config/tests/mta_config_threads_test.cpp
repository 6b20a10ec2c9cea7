// Workers load the configuration and read it while others load and save:
// no torn or freed values (run under ThreadSanitizer too).
#include "service/config/mta_config.h"

#include <atomic>
#include <thread>
#include <vector>

#include "service/config/tests/config_fixture.h"

using velt::testing::ConfigTest;

TEST_F(ConfigTest, ConcurrentLoadsGettersAndSaves)
{
    CMtaConfig config(&log_);
    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.Load(nullptr));

    // Four reader threads race one writer thread, and each of the five runs 25 rounds, so the
    // writer's port values run from 1000 to 1024.
    constexpr int kReaders = 4, kRounds = 25;
    // Atomic because all five threads may count a failure at the same time.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!config.Load(nullptr))
                    ++failures;
                // Every value is whole: one of the values written below.
                std::string server = config.GetSmtpServer();
                // rfind with position 0 matches only at the start, so this accepts an empty server
                // or any name beginning with smtp, such as the writer's smtp0 to smtp24.
                if (server != "" && server.rfind("smtp", 0) != 0)
                    ++failures;
                LONG port = config.m_smtpPort;
                // Accepts 25 or a value the writer stores; for example, 1000 + 24 = 1024 passes
                // while 1025 fails.
                if (port != 25 && (port < 1000 || port >= 1000 + kRounds))
                    ++failures;
                if (config.m_scanTime < 1)
                    ++failures;
                (void)config.GetReportsSender();
                (void)config.GetPublicContactsSettings();
                (void)config.GetUndeliverableFolder();
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            config.SetSmtpServer(("smtp" + std::to_string(i)).c_str());
            config.SetReportsSender(u"Reports");
            config.m_smtpPort = 1000 + i;
            if (!config.Save(nullptr))
                ++failures;
        }
    });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Any logged line counts as a failure too.
    EXPECT_TRUE(log_.Lines().empty()) << ::testing::PrintToString(log_.Lines());
    config.Uninit();
}
