// Tests of the hand-off: sent queued files and sent jobs are done on its
// thread in the order handed in; a file or a marked job handed in alone
// (neither wakes the thread) is not forgotten, since WaitTaken wakes the
// thread for it; a file that cannot be deleted holds up nothing after it.
#include "gateway/discard_hand_off.h"

#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(DiscardHandOff, FilesAndJobsAreDoneInTheOrderHandedInAndNoneIsLeftWaiting)
{
    velt::testing::TempEnv env;
    const fs::path body = env.root() / "body.txt";
    std::ofstream(body) << "text";
    const std::string job = (env.root() / "job.sfm").string(), marked = (env.root() / "marked.sfm").string();
    for (const std::string &path : {job, marked}) {
        CFaxFrmtMessage made;
        ASSERT_TRUE(made.Create(path.c_str()));
        ASSERT_TRUE(made.SetBodyFile(body.c_str()));
        ASSERT_EQ(made.Close(), S_OK);
    }

    std::mutex lock;
    std::vector<std::string> done;   // each file, and whether the job was still there then
    CJobDiscarder discarder(4);
    CDiscardHandOff handOff(discarder, [&](const std::string &path) {
        std::lock_guard<std::mutex> hold(lock);
        done.push_back(path + (fs::exists(job) ? ", job there" : ", job gone"));
        if (path == "refused") {
            errno = EPERM;
            return false;
        }
        return true;
    });
    handOff.HandFile("a");
    handOff.Hand(job);
    handOff.HandFile("refused");
    handOff.HandFile("b");
    handOff.HandMarked(marked);   // alone at the end, as after the last message
    handOff.WaitTaken();
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(done, (std::vector<std::string>{"a, job there", "refused, job gone", "b, job gone"}));
    }
    EXPECT_FALSE(fs::exists(job));
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_TRUE(discarder.Wait());
    EXPECT_FALSE(fs::exists(fs::path(job).replace_extension(".d")));
    EXPECT_FALSE(fs::exists(fs::path(marked).replace_extension(".d")));
}
