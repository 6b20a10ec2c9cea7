// private_profile_threads_test.cpp - writers of one ini file in several
// threads lose none of each other's keys.
#include "platform/profile/private_profile.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PrivateProfile, ConcurrentWritersLoseNothing)
{
    velt::testing::TempEnv env;
    std::string f = (env.root() / "c.ini").string();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &f] {
            for (int i = 0; i < 10; ++i) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                WritePrivateProfileStringA("S", key.c_str(), "1", f.c_str());
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            {
            char buf[8];
            std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
            GetPrivateProfileStringA("S", key.c_str(), "0", buf, sizeof(buf), f.c_str());
            EXPECT_EQ(std::string(buf), "1") << key;
        }
}

}  // namespace
