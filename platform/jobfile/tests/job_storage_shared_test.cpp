// Tests of a job's storage in a shared outgoing folder (registered as the
// service registers it): another account that swaps a link in for the
// storage folder of a job being built, or for a subfolder of it, makes the
// library neither write into nor read from nor remove anything of what the
// link names. A private folder outside stays name for name and byte for
// byte as it was.
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/tests/job_test_files.h"

#include "platform/files/shared_folders.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace fs = std::filesystem;
using velt::jobfile::testing::NewJob;
using velt::jobfile::testing::WriteFile;
using velt::testing::FileBytes;

namespace {

std::map<std::string, std::string> Snapshot(const fs::path &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        out[fs::relative(e.path(), folder).string()] =
            e.is_regular_file() && !e.is_symlink() ? FileBytes(e.path()) : std::string("(entry)");
    return out;
}

class JobStorageSharedTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path out = env.root() / "out";
    fs::path canary = env.root() / "canary";
    fs::path source = env.root() / "source";
    std::map<std::string, std::string> before;   // the private folder's names and bytes

    void SetUp() override
    {
        fs::create_directories(out);
        fs::create_directories(canary / "0");
        WriteFile(canary / "precious.db", "PRIVATE");
        WriteFile(canary / "page.tif", "PRIVATE PAGE");
        WriteFile(canary / "0" / "notes.txt", "PRIVATE INNER");
        fs::permissions(canary, fs::perms::owner_all);
        before = Snapshot(canary);
        WriteFile(source / "page.tif", "the mail's page");
        WriteFile(source / "a" / "page.tif", "the mail's second page");
        ASSERT_TRUE(velt::platform::RegisterSharedFolder(out.string()));
    }
    void TearDown() override { velt::platform::ForgetSharedFolders(); }
};

// The storage folder, or the subfolder a second file of the same name
// goes to, is a link to the private folder when the file is stored: the
// store fails, nothing lands in the private folder, the job's discard
// removes the link itself, and a move of such a job takes the link along
// as a link. The private folder is unchanged at the end of every case.
TEST_F(JobStorageSharedTest, ALinkInAStoragesPlaceIsNeverWrittenThroughOrRemovedThrough)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &storage)> beforeFirst, beforeSecond;
        bool firstStored;
    } cases[] = {
        {"the storage folder, before the first file (the one made with the job removed)",
         [&](const fs::path &s) {
             fs::remove(s);
             fs::create_symlink(canary, s);
         },
         nullptr, false},
        {"the storage folder, swapped after the first file",
         nullptr,
         [&](const fs::path &s) {
             fs::rename(s, s.string() + ".old");
             fs::create_symlink(canary, s);
         },
         true},
        {"the subfolder of the second file",
         nullptr, [&](const fs::path &s) { fs::create_symlink(canary / "0", s / "1"); }, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "mta" + std::to_string(n++);
        fs::path jobPath = out / (name + ".sf_"), storage = out / (name + ".d");
        auto job = NewJob();
        ASSERT_TRUE(job->Create(jobPath.c_str()));
        if (c.beforeFirst)
            c.beforeFirst(storage);
        EXPECT_EQ(job->AddAttachment((source / "page.tif").c_str()) >= 0, c.firstStored);
        if (c.beforeSecond)
            c.beforeSecond(storage);
        EXPECT_LT(job->AddAttachment((source / "a" / "page.tif").c_str()), 0);
        EXPECT_EQ(Snapshot(canary), before);

        // The discard of the job removes the link, never what it names.
        job->DeleteOnClose();
        EXPECT_EQ(job->Close(), S_OK);
        EXPECT_FALSE(fs::exists(fs::symlink_status(jobPath)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(storage)));
        EXPECT_EQ(Snapshot(canary), before);
    }

    // A committed job whose storage is a link: its discard and its move
    // act on the link alone.
    WriteFile(out / "mtaX.sfm", R"(<job version="1" flags="1"><subject>s</subject></job>)");
    fs::create_symlink(canary, out / "mtaX.d");
    fs::create_directories(out / "undeliverable");
    EXPECT_TRUE(MoveFaxFrmtFile((out / "mtaX.sfm").c_str(), (out / "undeliverable" / "mtaY.sfm").c_str()));
    EXPECT_TRUE(fs::is_symlink(out / "undeliverable" / "mtaY.d"));
    EXPECT_TRUE(DiscardFaxFrmtFile((out / "undeliverable" / "mtaY.sfm").c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "undeliverable" / "mtaY.d")));
    EXPECT_EQ(Snapshot(canary), before);
}

}  // namespace
