// Tests of the rights the file layer gives what it makes, and of the
// judgement of the sweeps' tree removal:
// - whatever the umask (000, 022, 077), a file or folder made below a
//   handed-over shared folder is 0660 / 2770, below a kept one 0600 / 0700,
//   and outside them exactly what the caller asked; an entry of ours from
//   before, met by an O_CREAT open or by OwnFolder, gets that mode too;
// - RemoveOwnTree removes a tree only when every entry is this user's and
//   of the kind it accepts, and otherwise leaves all of it, naming the
//   first entry that is not (a link, another user's file, a job inside a
//   storage, a folder too deep);
// - a job's storage is made new with the job: one found under its name is
//   never used, nor one of another account put there since.
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/core/lasterror.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/job_storage.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velt::platform;

namespace {

unsigned ModeOf(const fs::path &p)
{
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

class MadeModes : public ::testing::TestWithParam<mode_t> {
protected:
    velt::testing::TempEnv env;
    fs::path handed = env.root() / "out", kept = env.root() / "in", outside = env.root() / "temp";
    mode_t before = 0;

    void SetUp() override
    {
        for (const fs::path &f : {handed, kept, outside})
            fs::create_directories(f);
        ASSERT_TRUE(RegisterSharedFolder(handed.string()));
        ASSERT_TRUE(RegisterSharedFolder(kept.string()));
        MarkHandedOver(handed.string());
        before = umask(GetParam());
    }
    void TearDown() override
    {
        umask(before);
        ForgetSharedFolders();
    }
};

TEST_P(MadeModes, EveryCreationHasTheModeOfItsPlace)
{
    struct Case {
        fs::path folder;
        mode_t asked, file, dir;
    } cases[] = {
        {handed, 0644, 0660, 02770},
        {kept, 0644, 0600, 0700},
        {outside, 0750, 0750, 0750},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.string());
        // A file (exclusive, and one of ours from before), a folder, a tree.
        const int fd = EntryOpen((c.folder / "new").string(), O_WRONLY | O_CREAT | O_EXCL, c.asked);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(ModeOf(c.folder / "new"), c.file);
        ASSERT_EQ(chmod((c.folder / "new").c_str(), 0604), 0);
        const int again = EntryOpen((c.folder / "new").string(), O_WRONLY | O_CREAT, c.asked);
        ASSERT_GE(again, 0);
        close(again);
        EXPECT_EQ(ModeOf(c.folder / "new"), c.file) << "an entry of ours from before";
        ASSERT_EQ(EntryMakeFolder((c.folder / "made").string(), c.asked), 0);
        EXPECT_EQ(ModeOf(c.folder / "made"), c.dir);
        ASSERT_TRUE(MakeFolders((c.folder / "a" / "b").string(), c.asked));
        EXPECT_EQ(ModeOf(c.folder / "a"), c.dir);
        EXPECT_EQ(ModeOf(c.folder / "a" / "b"), c.dir);
        std::string aside;
        ASSERT_EQ(chmod((c.folder / "made").c_str(), 0755), 0);
        EXPECT_EQ(OwnFolder((c.folder / "made").string(), c.asked, aside), OwnFolderResult::kReady);
        EXPECT_EQ(ModeOf(c.folder / "made"), c.dir) << "a folder of ours from before";
    }
    // The Win32-style calls go through the same steps.
    ASSERT_TRUE(CreateDirectoryA((handed / "administration").c_str(), nullptr));
    EXPECT_EQ(ModeOf(handed / "administration"), 02770u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, MadeModes, ::testing::Values(mode_t(000), mode_t(022), mode_t(077)),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                             return "Umask0" + std::to_string(info.param >> 6) + std::to_string((info.param >> 3) & 7) +
                                    std::to_string(info.param & 7);
                         });

class OwnTree : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path out = env.root() / "out";

    void SetUp() override
    {
        fs::create_directories(out);
        ASSERT_TRUE(RegisterSharedFolder(out.string()));
    }
    void TearDown() override { ForgetSharedFolders(); }
    static void Write(const fs::path &p) { std::ofstream(p) << "x"; }
};

// A storage is removed when all of it is ours and a storage's kind; each
// other tree is left whole, the first entry that is not named.
TEST_F(OwnTree, OnlyATreeWhollyOfOurMakingIsRemoved)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make;
        bool removed;
        std::string foreign;
    } cases[] = {
        {"files and a subfolder of ours",
         [](const fs::path &s) {
             fs::create_directories(s / "1");
             Write(s / "body.txt");
             Write(s / "1" / "page.pdf");
         },
         true, ""},
        {"a link inside",
         [&](const fs::path &s) {
             fs::create_directories(s);
             Write(s / "body.txt");
             fs::create_symlink(env.root(), s / "link");
         },
         false, "link"},
        {"a job inside (a folder of jobs renamed to the storage's name)",
         [](const fs::path &s) {
             fs::create_directories(s);
             Write(s / "mtaA.SFM");
         },
         false, "mtaA.SFM"},
        {"a job's storage inside", [](const fs::path &s) { fs::create_directories(s / "mtaB.d"); }, false, "mtaB.d"},
        {"a folder below a subfolder",
         [](const fs::path &s) { fs::create_directories(s / "1" / "2"); }, false, "1/2"},
        {"another user's file", [](const fs::path &s) {
             fs::create_directories(s / "1");
             Write(s / "1" / "planted");
             ASSERT_EQ(lchown((s / "1" / "planted").c_str(), 65534, 65534), 0);
         },
         false, "1/planted"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's file" && geteuid() != 0)
            continue;   // only root gives a file away
        const fs::path storage = out / ("mta" + std::to_string(n++) + ".d");
        c.make(storage);
        std::string foreign;
        EXPECT_EQ(velt::jobfile::RemoveOwnStorage(storage.string(), foreign), c.removed);
        EXPECT_EQ(foreign, c.foreign);
        EXPECT_EQ(fs::exists(fs::symlink_status(storage)), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(errno, EPERM);
            EXPECT_TRUE(fs::exists(fs::symlink_status(storage / c.foreign))) << "left whole";
        }
    }
    // A tree of another user at the top is left, the top named.
    if (geteuid() == 0) {
        const fs::path theirs = out / "theirs.d";
        fs::create_directories(theirs);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        std::string foreign;
        EXPECT_FALSE(velt::jobfile::RemoveOwnStorage(theirs.string(), foreign));
        EXPECT_EQ(foreign, "theirs.d");
        EXPECT_TRUE(fs::is_directory(theirs));
    }
}

// A storage found under a new job's name (foreseen by a member) is never
// used, and a folder of another account swapped in since is never written
// into.
TEST_F(OwnTree, AStorageIsMadeNewAndNeverAnotherAccounts)
{
    const fs::path page = env.root() / "page.pdf";
    Write(page);
    fs::create_directories(out / "foreseen.d");
    CFaxFrmtMessage job;
    EXPECT_FALSE(job.Create((out / "foreseen.sf_").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(fs::exists(out / "foreseen.sf_"));
    EXPECT_TRUE(fs::is_empty(out / "foreseen.d"));

    ASSERT_TRUE(job.Create((out / "made.sf_").c_str()));
    EXPECT_TRUE(fs::is_directory(out / "made.d")) << "made with the job, before its name shows";
    if (geteuid() == 0) {
        fs::rename(out / "made.d", out / "made.away");
        fs::create_directories(out / "made.d");
        ASSERT_EQ(chown((out / "made.d").c_str(), 65534, 65534), 0);
        EXPECT_LT(job.AddAttachment(page.c_str()), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(fs::is_empty(out / "made.d"));
    }
    job.Close();
}

}  // namespace
