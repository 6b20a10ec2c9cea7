// Tests of the job discarder: a job's file is gone when Add returns (so a
// kill after it never sends the job again) and its storage set aside under
// the MTA's own name form (so a kill leaves none under the fax server's),
// removed once its folder was flushed; while jobs are handed in faster than
// their storages can go, no more than twice the batch bound of storages are
// still in place, in no more than two set-aside folders (one per batch, not
// one per job). A job file that cannot be removed stays whole; a folder
// that cannot be flushed keeps its storages; a storage that cannot be set
// aside goes under its own name.
#include "gateway/job_discarder.h"

#include "gateway/sent_storages.h"

#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/io_faults.h"
#include "platform/testing/temp_env.h"
#include "service/service_log.h"
#include "service/tests/app_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using velt::testing::FailIo;
using velt::testing::io_faults::Call;

namespace {

// WriteJobs - count committed jobs with a body file each; their paths.
std::vector<std::string> WriteJobs(const fs::path &folder, int count, const std::string &prefix = "job")
{
    fs::path body = folder / "body.txt";
    std::ofstream(body) << "text";
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string path = (folder / (prefix + std::to_string(i) + ".sfm")).string();
        CFaxFrmtMessage job;
        EXPECT_TRUE(job.Create(path.c_str()));
        EXPECT_TRUE(job.SetBodyFile(body.c_str()));
        EXPECT_EQ(job.Close(), S_OK);
        paths.push_back(path);
    }
    return paths;
}

fs::path StorageOf(const std::string &job) { return fs::path(job).replace_extension(".d"); }

// SetAsideLeft - the set-aside folders ("mtasent.*") in `folder`.
std::vector<std::string> SetAsideLeft(const fs::path &folder)
{
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(kSentStoragePrefix))
            left.push_back(e.path().string());
    return left;
}

// SetAsideOf - where the storage of `job` lies once set aside; empty when
// it is in no set-aside folder.
fs::path SetAsideOf(const std::string &job)
{
    for (const std::string &aside : SetAsideLeft(fs::path(job).parent_path()))
        if (fs::exists(fs::path(aside) / StorageOf(job).filename()))
            return fs::path(aside) / StorageOf(job).filename();
    return {};
}

// Storages - how many of the first `upTo` jobs still have their storage
// (under its own name or set aside).
size_t Storages(const std::vector<std::string> &paths, size_t upTo)
{
    size_t n = 0;
    for (size_t i = 0; i < upTo; ++i)
        n += fs::exists(StorageOf(paths[i])) || !SetAsideOf(paths[i]).empty();
    return n;
}

}  // namespace

TEST(JobDiscarder, EachJobFileGoesAtOnceItsStorageWithAtMostTwoBatchesPending)
{
    velt::testing::TempEnv env;
    const size_t bound = 3;
    std::vector<std::string> jobs = WriteJobs(env.root(), 40);
    CJobDiscarder discarder(bound);
    for (size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_TRUE(fs::exists(StorageOf(jobs[i])));
        EXPECT_TRUE(discarder.Add(jobs[i]));
        EXPECT_FALSE(fs::exists(jobs[i])) << "job " << i << " still there after Add";
        EXPECT_FALSE(fs::exists(StorageOf(jobs[i]))) << "job " << i << "'s storage not set aside by Add";
        EXPECT_LE(Storages(jobs, i + 1), 2 * bound) << "after job " << i;
        EXPECT_LE(SetAsideLeft(env.root()).size(), 2u) << "after job " << i;
    }
    EXPECT_TRUE(discarder.Wait());
    for (const auto &e : fs::directory_iterator(env.root()))
        EXPECT_NE(e.path().extension(), ".d") << e.path() << " storage left";
    EXPECT_EQ(SetAsideLeft(env.root()), std::vector<std::string>{});

    // A job gone already is nothing to discard: its name's storage stays.
    std::vector<std::string> gone = WriteJobs(env.root(), 1, "gone");
    fs::remove(gone[0]);
    EXPECT_TRUE(discarder.Add(gone[0]));
    EXPECT_TRUE(discarder.Wait());
    EXPECT_TRUE(fs::exists(StorageOf(gone[0])));
    EXPECT_EQ(SetAsideLeft(env.root()), std::vector<std::string>{});
}

// Short of the bound, the storages of removed jobs wait for more (each batch
// flushes the folder once); once Hurry says the run is near its end, what
// waits goes without a Wait, and so does each job handed in after it, until
// the next Wait, after which the bound holds again.
TEST(JobDiscarder, AfterHurryTheBatchesFollowThePace)
{
    velt::testing::TempEnv env;
    std::vector<std::string> jobs = WriteJobs(env.root(), 7);
    CJobDiscarder discarder(50);
    // Gone - whether the storages of the first `upTo` jobs, and every
    // set-aside folder, go while nothing waits for them.
    auto gone = [&](size_t upTo) {
        return velt::testing::WaitFor([&] { return Storages(jobs, upTo) == 0 && SetAsideLeft(env.root()).empty(); });
    };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(discarder.Add(jobs[i]));
    discarder.Hurry();
    EXPECT_TRUE(gone(3)) << "Hurry leaves the storages waiting";
    EXPECT_TRUE(discarder.Add(jobs[3]));
    EXPECT_TRUE(gone(4)) << "a job handed in after Hurry waits for more";
    EXPECT_TRUE(discarder.Wait());

    // After the Wait, the bound again.
    for (size_t i = 4; i < 7; ++i)
        EXPECT_TRUE(discarder.Add(jobs[i]));
    EXPECT_EQ(Storages(jobs, 7), 3u);
    EXPECT_EQ(SetAsideLeft(env.root()).size(), 1u);
    EXPECT_TRUE(discarder.Wait());
    EXPECT_EQ(Storages(jobs, 7), 0u);
}

// A job file the system will not take off its name (the move in beside its
// set-aside storage refused) stays whole, its storage back under its own
// name (it is sent again), and fails that Wait only; a folder that
// cannot be flushed keeps the set-aside storages of its removed jobs (a
// power loss might bring such a job back).
TEST(JobDiscarder, WhatCannotGoStaysWhole)
{
    velt::testing::TempEnv env;
    CJobDiscarder discarder(4);
    std::vector<std::string> jobs = WriteJobs(env.root(), 3);
    {
        FailIo stuck(Call::Rename, jobs[1]);
        EXPECT_TRUE(discarder.Add(jobs[0]));
        EXPECT_FALSE(discarder.Add(jobs[1]));
        EXPECT_TRUE(discarder.Add(jobs[2]));
    }
    EXPECT_FALSE(discarder.Wait());
    EXPECT_FALSE(fs::exists(jobs[0]) || fs::exists(StorageOf(jobs[0])));
    EXPECT_FALSE(fs::exists(jobs[2]) || fs::exists(StorageOf(jobs[2])));
    CFaxFrmtMessage kept;
    ASSERT_TRUE(kept.Open(jobs[1].c_str()));
    ASSERT_NE(kept.GetBodyFile(), nullptr);
    EXPECT_TRUE(fs::exists(kept.GetBodyFile()));
    kept.Close();
    EXPECT_EQ(SetAsideLeft(env.root()), std::vector<std::string>{});

    std::vector<std::string> later = WriteJobs(env.root(), 2, "later");
    {
        FailIo unflushed(Call::Fsync, env.root());
        for (const auto &job : later)
            EXPECT_TRUE(discarder.Add(job));
        EXPECT_FALSE(discarder.Wait());
    }
    for (const auto &job : later) {
        EXPECT_FALSE(fs::exists(job));
        EXPECT_TRUE(fs::exists(SetAsideOf(job) / "body.txt")) << job;
    }
    EXPECT_TRUE(discarder.Add(jobs[1]));
    EXPECT_TRUE(discarder.Wait());
    EXPECT_FALSE(fs::exists(StorageOf(jobs[1])));
}

// A storage that cannot be set aside (the move refused, or no set-aside
// folder can be made) goes under its own name with the batch, as before
// there was a set-aside name: the job is still removed at once (never sent
// again), and nothing of it is left once the batch is done.
TEST(JobDiscarder, AStorageThatCannotBeSetAsideGoesUnderItsOwnName)
{
    velt::testing::TempEnv env;
    const fs::path in = env.root() / "in";
    fs::create_directories(in);
    std::vector<std::string> jobs = WriteJobs(in, 3);
    CJobDiscarder discarder(4);

    // The move refused: the batch's set-aside folder goes with the batch
    // all the same.
    {
        FailIo refused(Call::Rename, StorageOf(jobs[0]));
        EXPECT_TRUE(discarder.Add(jobs[0]));
    }
    EXPECT_FALSE(fs::exists(jobs[0]));
    EXPECT_TRUE(fs::exists(StorageOf(jobs[0])));
    const std::vector<std::string> made = SetAsideLeft(in);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::regex_match(fs::path(made[0]).filename().string(),
                                 std::regex(std::string(kSentStoragePrefix) + "batch\\.[0-9A-F]{32}\\.d")))
        << made[0];
    EXPECT_TRUE(discarder.Wait());
    EXPECT_FALSE(fs::exists(StorageOf(jobs[0])));
    EXPECT_EQ(SetAsideLeft(in), std::vector<std::string>{});

    // No folder can be made in the jobs' folder.
    {
        FailIo refused(Call::MakeFolder, velt::testing::FilesIn{in});
        EXPECT_TRUE(discarder.Add(jobs[1]));
        EXPECT_TRUE(discarder.Add(jobs[2]));
    }
    for (const std::string &job : {jobs[1], jobs[2]}) {
        EXPECT_FALSE(fs::exists(job));
        EXPECT_TRUE(fs::exists(StorageOf(job)));
    }
    EXPECT_EQ(SetAsideLeft(in), std::vector<std::string>{});
    EXPECT_TRUE(discarder.Wait());
    EXPECT_EQ(std::distance(fs::directory_iterator(in), fs::directory_iterator()), 1) << "more than body.txt left";
}

// A sent job's storage holding a tree deeper than the removal goes down
// is set aside as "<set-aside name>.bad" once, and told of once: no later
// sweep takes it up again. The job itself is gone, as for any sent job.
TEST(JobDiscarder, AStorageTooDeepToRemoveIsSetAsideOnce)
{
    velt::testing::TempEnv env;
    const fs::path in = env.program() / "in";
    fs::create_directories(in);
    std::vector<std::string> jobs = WriteJobs(in, 1);
    fs::path at = StorageOf(jobs[0]);
    for (int i = 0; i < 70; ++i)
        at /= "d";
    fs::create_directories(at);
    OpenServiceLog();
    {
        CJobDiscarder discarder(4);
        EXPECT_TRUE(discarder.Add(jobs[0]));
        discarder.Wait();
    }
    std::set<std::string> told;
    for (int sweep = 0; sweep < 2; ++sweep)
        EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{});
    CloseServiceLog();
    EXPECT_FALSE(fs::exists(jobs[0]));
    EXPECT_FALSE(fs::exists(StorageOf(jobs[0])));
    const std::vector<std::string> left = SetAsideLeft(in);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".d.bad")) << left[0];
    EXPECT_TRUE(fs::is_directory(left[0]));
    const std::string log = velt::testing::FileBytes(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(velt::testing::Count(log, "cannot be removed"), 1u) << log;
}
