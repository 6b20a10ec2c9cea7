// The INI import sets the held texts under the configuration lock, so a
// getter on another thread never sees a torn or freed value (run under
// ThreadSanitizer too).
#include "service/config/mta_config.h"

#include <atomic>
#include <fstream>
#include <thread>

#include "service/config/tests/config_fixture.h"

using velt::testing::ConfigTest;

TEST_F(ConfigTest, ImportWhileAnotherThreadReads)
{
    std::ofstream(env_.program() / "a.ini") << "[Config]\r\nDomainFax=fax." << std::string(300, 'a') << "\r\n";
    std::ofstream(env_.program() / "b.ini") << "[Config]\r\nDomainFax=fax." << std::string(40, 'b') << "\r\n";
    CMtaConfig config;
    const std::string before = config.GetDomainFax();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            std::string fax = config.GetDomainFax();
            bool whole = fax == before || fax == "fax." + std::string(300, 'a') ||
                         fax == "fax." + std::string(40, 'b');
            if (!whole)
                ++torn;
        }
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(config.ReadIni(i % 2 ? "a.ini" : "b.ini", TRUE));
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(config.GetDomainFax(), "fax." + std::string(300, 'a'));
}
