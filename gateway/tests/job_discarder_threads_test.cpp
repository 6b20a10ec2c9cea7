// Tests of the job discarder: every job handed in is gone with its storage
// once Wait returns, and while jobs are handed in faster than they can go,
// no more than twice the batch bound of them are still in place (the most a
// crash would send again).
#include "gateway/job_discarder.h"

#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// WriteJobs - count committed jobs with a body file each; their paths.
std::vector<std::string> WriteJobs(const fs::path &folder, int count)
{
    fs::path body = folder / "body.txt";
    std::ofstream(body) << "text";
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string path = (folder / ("job" + std::to_string(i) + ".sfm")).string();
        CFaxFrmtMessage job;
        EXPECT_TRUE(job.Create(path.c_str()));
        EXPECT_TRUE(job.SetBodyFile(body.c_str()));
        EXPECT_EQ(job.Close(), S_OK);
        paths.push_back(path);
    }
    return paths;
}

size_t Remaining(const std::vector<std::string> &paths, size_t upTo)
{
    size_t n = 0;
    for (size_t i = 0; i < upTo; ++i)
        n += fs::exists(paths[i]);
    return n;
}

}  // namespace

TEST(JobDiscarder, DiscardsEveryJobWithAtMostTwoBatchesPending)
{
    velt::testing::TempEnv env;
    const size_t bound = 3;
    std::vector<std::string> jobs = WriteJobs(env.root(), 40);
    CJobDiscarder discarder(bound);
    for (size_t i = 0; i < jobs.size(); ++i) {
        discarder.Add(jobs[i]);
        EXPECT_LE(Remaining(jobs, i + 1), 2 * bound) << "after job " << i;
    }
    EXPECT_TRUE(discarder.Wait());
    EXPECT_EQ(Remaining(jobs, jobs.size()), 0u);
    for (const auto &e : fs::directory_iterator(env.root()))
        EXPECT_NE(e.path().extension(), ".d") << e.path() << " storage left";

    // A job that cannot go fails that Wait only; the discarder goes on.
    discarder.Add("");
    EXPECT_FALSE(discarder.Wait());
    std::vector<std::string> later = WriteJobs(env.root(), 2);
    for (const auto &job : later)
        discarder.Add(job);
    EXPECT_TRUE(discarder.Wait());
    EXPECT_EQ(Remaining(later, later.size()), 0u);
}
