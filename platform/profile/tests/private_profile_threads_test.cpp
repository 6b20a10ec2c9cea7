// private_profile_threads_test.cpp - writers of one ini file in several
// threads and in several processes lose none of each other's keys.
#include "platform/profile/private_profile.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// IniWriter - writes keys "<arg>_0" .. "<arg>_19" into c.ini of the test's folder.
VELT_CHILD_ROLE(IniWriter)
{
    // The child takes its folder from the VELT_PROGRAM_DIR variable in its environment, not from a
    // TempEnv of its own.
    std::string f = std::string(std::getenv("VELT_PROGRAM_DIR")) + "/c.ini";
    for (int i = 0; i < 20; ++i) {
        std::string key = velt::testing::ChildArg() + "_" + std::to_string(i);
        // Each write loads, changes and rewrites the whole file, so a key survives only if no
        // other writer saves over it from an older load. Returning 1 on the first failure lets the
        // parent's Wait report it.
        if (!WritePrivateProfileStringA("S", key.c_str(), "1", f.c_str()))
            return 1;
    }
    return 0;
}

TEST(PrivateProfile, ConcurrentWritersLoseNothing)
{
    velt::testing::TempEnv env;
    std::string f = (env.root() / "c.ini").string();
    std::vector<std::thread> threads;
    // Four threads write ten keys each, named k<t>_<i>, so no two threads share a key. Any key
    // missing afterwards was lost to a concurrent rewrite, not overwritten.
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
            // The default "0" marks a lost key. Eight bytes hold "1" or "0" and its terminator.
            GetPrivateProfileStringA("S", key.c_str(), "0", buf, sizeof(buf), f.c_str());
            EXPECT_EQ(std::string(buf), "1") << key;
        }
}

TEST(PrivateProfile, WritersInTwoProcessesLoseNothing)
{
    velt::testing::TempEnv env;
    std::string f = (env.program() / "c.ini").string();
    // The children use the prefixes a and b, so their 40 keys are disjoint. Only the folder lock
    // keeps one process's rewrite from dropping the other's keys.
    velt::testing::ChildProcess a("IniWriter", "a"), b("IniWriter", "b");
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    for (const char *who : {"a", "b"})
        for (int i = 0; i < 20; ++i) {
            char buf[8];
            std::string key = std::string(who) + "_" + std::to_string(i);
            GetPrivateProfileStringA("S", key.c_str(), "0", buf, sizeof(buf), f.c_str());
            EXPECT_EQ(std::string(buf), "1") << key;
        }
}

}  // namespace
