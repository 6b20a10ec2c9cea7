// Tests of the sweep of what a cut discard of sent jobs left: a job beside
// its set-aside storage (in a per-job or a batch's set-aside folder) was
// accepted and goes with it (never to be sent again), a lone set-aside
// storage goes; look-alikes of other users, links,
// files and the storages of jobs that are still to be sent stay, told of
// once, and a private folder outside stays as it was.
#include "gateway/sent_storages.h"

#include "platform/files/shared_folders.h"
#include "platform/testing/file_bytes.h"
#define VELT_IO_FAULTS_ARMING_ONLY   // the calls are defined in upload_thread_test.cpp
#include "platform/testing/io_faults.h"
#include "platform/testing/temp_env.h"
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using velt::testing::FailIo;
using velt::testing::FileBytes;
using velt::testing::io_faults::Call;

using velt::testing::Count;

namespace {

void Stored(const fs::path &storage)
{
    fs::create_directories(storage / "1");
    std::ofstream(storage / "1" / "page.tif") << "stored";
}

// DeepTree - a chain of `levels` folders below `top`, a file at the bottom
// (what the fax server, or a member of its group, may leave in a storage).
void DeepTree(const fs::path &top, int levels)
{
    fs::path at = top;
    for (int i = 0; i < levels; ++i)
        at /= "d";
    fs::create_directories(at);
    std::ofstream(at / "page.tif") << "deep";
}

TEST(SentStorages, WhatACutDiscardLeftGoesLookAlikesStay)
{
    velt::testing::TempEnv env;
    const fs::path in = env.program() / "in";
    fs::create_directories(in);
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(in.string()));
    const fs::path canary = env.root() / "canary";
    fs::create_directories(canary / "inner");
    std::ofstream(canary / "precious.db") << "precious";
    std::ofstream(canary / "inner" / "key.pem") << "key";
    fs::permissions(canary, fs::perms::owner_all);

    // Each case: a job stem, what lies in `in` for it, and what must be left.
    enum Make {
        kPairMoved,       // <job>.sfm + mtasent.<job>.d/<job>.d (a kill between the two moves)
        kPairNotMoved,    // <job>.sfm + <job>.d + empty mtasent.<job>.d (a kill before the move)
        kLone,            // mtasent.<job>.d with <job>.d and <job>.sfm in it (a kill after both moves)
        kLoneEmpty,       // an empty mtasent.<job>.d (a job without storage, its file gone meanwhile)
        kLinkBesideJob,   // <job>.sfm + <job>.d + mtasent.<job>.d -> canary
        kFileBesideJob,   // <job>.sfm + <job>.d + a file mtasent.<job>.d
        kForeignBesideJob,// <job>.sfm + <job>.d + someone else's folder mtasent.<job>.d
        kOwnJobsStorage,  // mtasent.<job>.sfm + its own storage mtasent.<job>.d
        kFaxOrphan,       // the fax server's <job>.d alone (not ours to tell)
    };
    struct Case {
        std::string stem;
        Make make;
        bool jobLeft, storageLeft, asideLeft;
        bool toldOf = false;
    } cases[] = {
        {"0123456789ABCDEF0123456789ABCDE0", kPairMoved, false, false, false},
        {"0123456789ABCDEF0123456789ABCDE1", kPairNotMoved, false, false, false},
        {"mta0000ABCD", kPairMoved, false, false, false},
        {"0123456789ABCDEF0123456789ABCDE2", kLone, false, false, false},
        {"0123456789ABCDEF0123456789ABCDE3", kLoneEmpty, false, false, false},
        {"0123456789ABCDEF0123456789ABCDE4", kLinkBesideJob, true, true, true, true},
        {"0123456789ABCDEF0123456789ABCDE5", kFileBesideJob, true, true, true, true},
        {"0123456789ABCDEF0123456789ABCDE6", kForeignBesideJob, true, true, true, true},
        {"0123456789ABCDEF0123456789ABCDE7", kOwnJobsStorage, false, false, true},
        {"0123456789ABCDEF0123456789ABCDE8", kFaxOrphan, false, true, false},
    };
    auto job = [&](const Case &c) { return in / (c.stem + ".sfm"); };
    auto storage = [&](const Case &c) { return in / (c.stem + ".d"); };
    auto aside = [&](const Case &c) { return in / (kSentStoragePrefix + c.stem + ".d"); };
    for (const Case &c : cases) {
        switch (c.make) {
        case kPairMoved: std::ofstream(job(c)) << "job"; Stored(aside(c) / (c.stem + ".d")); break;
        case kPairNotMoved: std::ofstream(job(c)) << "job"; Stored(storage(c)); fs::create_directory(aside(c)); break;
        case kLone: Stored(aside(c) / (c.stem + ".d")); std::ofstream(aside(c) / (c.stem + ".sfm")) << "job"; break;
        case kLoneEmpty: fs::create_directory(aside(c)); break;
        case kLinkBesideJob:
        case kFileBesideJob:
        case kForeignBesideJob:
            std::ofstream(job(c)) << "job";
            Stored(storage(c));
            if (c.make == kLinkBesideJob)
                fs::create_symlink(canary, aside(c));
            else if (c.make == kFileBesideJob)
                std::ofstream(aside(c)) << "x";
            else {
                Stored(aside(c));
                ASSERT_EQ(::chown(aside(c).c_str(), ::geteuid() + 1, gid_t(-1)), 0) << "needs root";
            }
            break;
        case kOwnJobsStorage:
            std::ofstream(in / (kSentStoragePrefix + c.stem + ".sfm")) << "job";
            Stored(aside(c));
            break;
        case kFaxOrphan: Stored(storage(c)); break;
        }
    }

    std::set<std::string> told;
    OpenServiceLog();
    EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{});
    EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{});   // told of once
    CloseServiceLog();
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    for (const Case &c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(job(c))), c.jobLeft) << c.stem;
        EXPECT_EQ(fs::exists(fs::symlink_status(storage(c))), c.storageLeft) << c.stem;
        EXPECT_EQ(fs::exists(fs::symlink_status(aside(c))), c.asideLeft) << c.stem;
        EXPECT_EQ(Count(log, "left [" + aside(c).string() + "]"), c.toldOf ? 1u : 0u) << c.stem << log;
        if (c.make == kOwnJobsStorage) {
            EXPECT_TRUE(fs::exists(in / (kSentStoragePrefix + c.stem + ".sfm")));
        }
    }
    EXPECT_EQ(FileBytes(canary / "precious.db"), "precious");
    EXPECT_EQ(FileBytes(canary / "inner" / "key.pem"), "key");
    EXPECT_EQ(std::distance(fs::directory_iterator(canary), fs::directory_iterator()), 2);
    velt::platform::ForgetSharedFolders();
}

// A batch's set-aside folder marks every job with an entry in it: a job
// still beside it (a kill between its two moves) goes, and only then the
// folder with the files of the whole batch; a job it does not mark stays
// whole, the one named like the folder too (a batch folder's own name marks
// no job, unlike the per-job folders of earlier versions). A job that
// cannot be removed keeps the folder, and its storage, for a later sweep.
TEST(SentStorages, ABatchFolderMarksTheJobsInIt)
{
    velt::testing::TempEnv env;
    const fs::path in = env.program() / "in";
    fs::create_directories(in);
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(in.string()));
    const fs::path batch = BatchSetAsideOf(in.string()), empty = BatchSetAsideOf(in.string());
    ASSERT_EQ(batch.parent_path(), in);
    ASSERT_NE(batch, empty);
    ASSERT_TRUE(batch.filename().string().starts_with(std::string(kSentStoragePrefix) + kBatchStem));
    const std::string namesake = batch.stem().string().substr(sizeof kSentStoragePrefix - 1);
    const std::string moved = "0123456789ABCDEF0123456789ABCDE0", cut = "0123456789ABCDEF0123456789ABCDE1",
                      bare = "0123456789ABCDEF0123456789ABCDE2", other = "0123456789ABCDEF0123456789ABCDE3";
    Stored(batch / (moved + ".d"));
    std::ofstream(batch / (moved + ".sfm")) << "job";
    Stored(batch / (cut + ".d"));
    std::ofstream(in / (cut + ".sfm")) << "job";
    std::ofstream(batch / (bare + ".sfm")) << "job";   // a job without storage
    std::ofstream(in / (other + ".sfm")) << "job";
    Stored(in / (other + ".d"));
    std::ofstream(in / (namesake + ".sfm")) << "job";
    Stored(in / (namesake + ".d"));
    fs::create_directory(empty);

    std::set<std::string> told;
    {
        FailIo stuck(Call::Unlink, in / (cut + ".sfm"));
        EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{cut + ".sfm"});
    }
    EXPECT_TRUE(fs::exists(in / (cut + ".sfm")));
    EXPECT_TRUE(fs::exists(batch / (cut + ".d") / "1" / "page.tif"));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(in / (cut + ".sfm")));
    EXPECT_FALSE(fs::exists(batch));
    EXPECT_EQ(FileBytes(in / (other + ".sfm")), "job");
    EXPECT_EQ(FileBytes(in / (other + ".d") / "1" / "page.tif"), "stored");
    std::set<std::string> left;
    for (const auto &e : fs::directory_iterator(in))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{other + ".sfm", other + ".d", namesake + ".sfm", namesake + ".d"}));
    velt::platform::ForgetSharedFolders();
}

// A sent job whose file the system will not remove is named, so that no
// run reads it (its storage is set aside, and it must never go out without
// it); both stay until a later sweep can remove the job.
TEST(SentStorages, ASentJobThatCannotBeRemovedIsNamedAndKept)
{
    velt::testing::TempEnv env;
    const fs::path in = env.program() / "in";
    const std::string stem = "0123456789ABCDEF0123456789ABCDEF";
    fs::create_directories(in);
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(in.string()));
    std::ofstream(in / (stem + ".sfm")) << "job";
    Stored(in / (kSentStoragePrefix + stem + ".d") / (stem + ".d"));
    std::set<std::string> told;
    {
        FailIo stuck(Call::Unlink, in / (stem + ".sfm"));
        EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{stem + ".sfm"});
    }
    EXPECT_TRUE(fs::exists(in / (stem + ".sfm")));
    EXPECT_TRUE(fs::exists(in / (kSentStoragePrefix + stem + ".d") / (stem + ".d") / "1" / "page.tif"));
    EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(in / (stem + ".sfm")));
    EXPECT_FALSE(fs::exists(in / (kSentStoragePrefix + stem + ".d")));
    velt::platform::ForgetSharedFolders();
}

// A set-aside storage deeper than the removal goes down (folders are never
// entered without a bound) cannot be removed whole: it is renamed
// "<name>.bad", which no sweep takes, and told of once, not tried and told
// of again at every sweep; where that name is taken it is left, still told
// of once. A storage within the bound beside it goes as ever.
TEST(SentStorages, ATreeTooDeepToRemoveIsSetAsideAndToldOfOnce)
{
    velt::testing::TempEnv env;
    const fs::path in = env.program() / "in";
    fs::create_directories(in);
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(in.string()));
    const std::string deep = "0123456789ABCDEF0123456789ABCDE0", stuck = "0123456789ABCDEF0123456789ABCDE1",
                      flat = "0123456789ABCDEF0123456789ABCDE2";
    auto aside = [&](const std::string &stem) { return in / (kSentStoragePrefix + stem + ".d"); };
    DeepTree(aside(deep) / (deep + ".d"), 70);
    DeepTree(aside(stuck) / (stuck + ".d"), 70);
    std::ofstream(aside(stuck).string() + ".bad") << "taken";
    DeepTree(aside(flat) / (flat + ".d"), 40);

    std::set<std::string> told;
    OpenServiceLog();
    for (int sweep = 0; sweep < 3; ++sweep)
        EXPECT_EQ(RemoveSentLeftOvers(in.string(), told), std::set<std::string>{});
    CloseServiceLog();
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    EXPECT_FALSE(fs::exists(aside(deep)));
    EXPECT_TRUE(fs::is_directory(aside(deep).string() + ".bad"));
    EXPECT_EQ(Count(log, "[" + aside(deep).string() + "] of a sent job cannot be removed whole"), 1u) << log;
    // Its ".bad" taken first (the fax server knows its job's name): set
    // aside under another free name all the same, the taken one untouched.
    EXPECT_FALSE(fs::exists(aside(stuck)));
    EXPECT_EQ(FileBytes(aside(stuck).string() + ".bad"), "taken");
    size_t setAside = 0;
    for (const auto &e : fs::directory_iterator(in))
        setAside += e.path().filename().string().rfind(aside(stuck).filename().string() + ".bad.", 0) == 0 &&
                    e.is_directory();
    EXPECT_EQ(setAside, 1u);
    EXPECT_EQ(Count(log, "[" + aside(stuck).string() + "] of a sent job cannot be removed"), 1u) << log;
    EXPECT_FALSE(fs::exists(aside(flat)));
    velt::platform::ForgetSharedFolders();
}

}  // namespace
