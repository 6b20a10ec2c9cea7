// Tests of the steps below a shared folder: whatever another account swaps
// in on the way (a link to a private folder, a file, "..", a FIFO), no step
// acts outside the folder, and a private "canary" folder elsewhere keeps
// every name and byte; a tree is removed without crossing a link; the MTA's
// own subfolders are made anew when something else stands in their place.
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/held_entries.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velt::platform;

namespace {

class SharedFolders : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path shared = env.root() / "in";
    fs::path canary = env.root() / "private";

    void SetUp() override
    {
        fs::create_directories(shared);
        fs::create_directories(canary / "staging");
        Write(canary / "precious.db", "root-only data");
        Write(canary / "staging" / "kept", "kept too");
        fs::permissions(canary, fs::perms::owner_all);
        ASSERT_TRUE(RegisterSharedFolder(shared.string()));
        before_ = Snapshot(canary);
    }
    void TearDown() override
    {
        ForgetSharedFolders();
        EXPECT_EQ(Snapshot(canary), before_) << "the private folder changed";
    }

    static void Write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    // Snapshot - every name below `top` (links as themselves) with its content.
    static std::map<std::string, std::string> Snapshot(const fs::path &top)
    {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(top)) {
            std::string text;
            if (fs::is_regular_file(e.symlink_status())) {
                std::ifstream in(e.path(), std::ios::binary);
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
            out[fs::relative(e.path(), top).string()] = text;
        }
        return out;
    }
    // In - a path below the shared folder, as the MTA names it.
    std::string In(const std::string &rest) const { return shared.string() + "/" + rest; }

private:
    std::map<std::string, std::string> before_;
};

// Every step on a path through a subfolder that another account replaced by
// a link to a private folder fails (the link is not followed), and nothing
// of the private folder is read, written, made, moved or removed.
TEST_F(SharedFolders, NoStepGoesThroughALinkSwappedInForASubfolder)
{
    fs::create_symlink(canary, shared / "emailqueue");
    fs::create_symlink(canary, shared / "staging");
    Write(shared / "job.sfm", "a job");
    struct Step {
        const char *what;
        std::function<bool()> acts;   // true when the step succeeded
    } steps[] = {
        {"open to read", [&] { int fd = EntryOpen(In("emailqueue/precious.db"), O_RDONLY); return fd >= 0 && ::close(fd) == 0; }},
        {"create", [&] { int fd = EntryOpen(In("emailqueue/new"), O_WRONLY | O_CREAT | O_EXCL, 0600); return fd >= 0; }},
        {"truncate", [&] { return EntryOpen(In("emailqueue/precious.db"), O_WRONLY | O_TRUNC) >= 0; }},
        {"unlink", [&] { return EntryUnlink(In("emailqueue/precious.db")) == 0; }},
        {"make a folder", [&] { return EntryMakeFolder(In("emailqueue/made"), 0700) == 0; }},
        {"remove a folder", [&] { return EntryRemoveFolder(In("staging/staging")) == 0; }},
        {"rename in", [&] { return EntryRename(In("job.sfm"), In("emailqueue/job.sfm"), 0) == 0; }},
        {"rename out", [&] { return EntryRename(In("emailqueue/precious.db"), In("stolen"), 0) == 0; }},
        {"stat", [&] { struct stat st {}; return EntryStat(In("emailqueue/precious.db"), &st) == 0; }},
        {"list", [&] { DIR *d = EntryListing(In("emailqueue")); return d && ::closedir(d) == 0; }},
        {"remove a tree", [&] { return RemoveTree(In("staging/staging")) && !fs::exists(canary / "staging"); }},
        {"make folders", [&] { return MakeFolders(In("staging/a/b"), 0700); }},
        {"write a flushed record", [&] { return WriteFlushedFile(In("emailqueue/marker"), "x", 0600); }},
        {"CreateFile", [&] {
             HANDLE h = CreateFileA(In("emailqueue/precious.db").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"DeleteFile", [&] { return DeleteFileA(In("emailqueue/precious.db").c_str()) != FALSE; }},
        {"MoveFileEx", [&] { return MoveFileExA(In("job.sfm").c_str(), In("staging/job.sfm").c_str(), 0) != FALSE; }},
        {"FindFirstFile", [&] {
             WIN32_FIND_DATAA data{};
             HANDLE h = FindFirstFileA(In("emailqueue/*").c_str(), &data);
             return h != INVALID_HANDLE_VALUE && FindClose(h);
         }},
        {"CreateDirectory", [&] { return CreateDirectoryA(In("staging/job").c_str(), nullptr) != FALSE; }},
        {"GetFileAttributes", [&] { return GetFileAttributesA(In("emailqueue/precious.db").c_str()) != INVALID_FILE_ATTRIBUTES; }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        errno = 0;
        EXPECT_FALSE(s.acts());
    }
    EXPECT_TRUE(fs::is_regular_file(shared / "job.sfm"));
}

// A ".." below the shared folder never climbs out of the part it follows:
// "staging/.." is refused, not taken for the shared folder itself (a job
// named "...sfm" has the stem "..").
TEST_F(SharedFolders, DotDotBelowTheFolderIsRefused)
{
    fs::create_directories(shared / "staging");
    Write(shared / "pending.sfm", "a pending job");
    for (const std::string rest : {"staging/..", "..", "staging/../pending.sfm", "../private/precious.db"}) {
        SCOPED_TRACE(rest);
        EXPECT_FALSE(RemoveTree(In(rest)));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_LT(EntryOpen(In(rest), O_RDONLY), 0);
    }
    EXPECT_TRUE(fs::is_regular_file(shared / "pending.sfm"));
    EXPECT_TRUE(fs::is_directory(shared / "staging"));
}

// A tree is removed by descriptors: a link inside it is removed as a link,
// never followed, however it points at the private folder.
TEST_F(SharedFolders, RemovingATreeNeverFollowsALinkInside)
{
    fs::create_directories(shared / "staging" / "job" / "deep");
    Write(shared / "staging" / "job" / "att.pdf", "attachment");
    fs::create_symlink(canary, shared / "staging" / "job" / "to-private");
    fs::create_symlink(canary / "precious.db", shared / "staging" / "job" / "deep" / "file-link");
    ASSERT_EQ(::mkfifo((shared / "staging" / "job" / "fifo").c_str(), 0600), 0);

    EXPECT_TRUE(RemoveTree(In("staging/job")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "staging" / "job")));
    EXPECT_TRUE(fs::is_directory(shared / "staging"));
    EXPECT_TRUE(RemoveTree(In("staging/none")));   // nothing there: nothing left of it
}

// Opens below the shared folder never wait on a FIFO, never take a file of
// two names, and never create through a dangling link.
TEST_F(SharedFolders, OpensTakeOnlyARegularFileOfOneName)
{
    ASSERT_EQ(::mkfifo((shared / "marker").c_str(), 0600), 0);
    fs::create_hard_link(canary / "precious.db", shared / "two-names");
    fs::create_symlink(canary / "planted", shared / "dangling");
    Write(shared / "ours", "our record");

    EXPECT_LT(EntryOpen(In("marker"), O_RDONLY), 0);
    EXPECT_LT(EntryOpen(In("marker"), O_WRONLY | O_TRUNC), 0);
    EXPECT_LT(EntryOpen(In("two-names"), O_RDONLY), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(EntryOpen(In("dangling"), O_WRONLY | O_CREAT, 0600), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(canary / "planted"));
    int fd = EntryOpen(In("ours"), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);   // reads block as usual
    ::close(fd);

    // A record written in place replaces a planted FIFO, never writes into one.
    EXPECT_TRUE(WriteFlushedFile(In("marker"), "done", 0600));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "marker")));
    fs::remove(shared / "two-names");
}

// A file the process holds is reached through its descriptor: whatever is
// renamed over its name (another file, a link to a private file) or done to
// the name (removed), a read or an append by path meets the held file, and
// the entry now at the name keeps its bytes. Let go of, the name counts
// again.
TEST_F(SharedFolders, AHeldFileIsReachedThroughItsDescriptorWhateverHoldsItsName)
{
    enum Swap { kOtherFile, kLinkToPrivate, kRemoved };
    for (Swap swap : {kOtherFile, kLinkToPrivate, kRemoved}) {
        SCOPED_TRACE(int(swap));
        const std::string path = In("details.txt");
        const int held = EntryOpen(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::write(held, "first\n", 6), 6);
        HoldEntry(path, held);
        switch (swap) {
        case kOtherFile:
            Write(shared / "other", "another file of ours\n");
            fs::rename(shared / "other", shared / "details.txt");
            break;
        case kLinkToPrivate:
            fs::remove(shared / "details.txt");
            fs::create_symlink(canary / "precious.db", shared / "details.txt");
            break;
        case kRemoved: fs::remove(shared / "details.txt"); break;
        }
        const std::string before = fs::exists(fs::symlink_status(shared / "details.txt")) &&
                                           !fs::is_symlink(shared / "details.txt")
                                       ? velt::testing::FileBytes(shared / "details.txt")
                                       : "";
        int fd = EntryOpen(path, O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "second\n", 7), 7);
        ::close(fd);
        fd = EntryOpen(path, O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string read(64, '\0');
        read.resize(size_t(std::max<ssize_t>(0, ::read(fd, read.data(), read.size()))));
        ::close(fd);
        EXPECT_EQ(read, "first\nsecond\n");
        if (!before.empty())
            EXPECT_EQ(velt::testing::FileBytes(shared / "details.txt"), before);

        LetGoOfEntry(path);
        ::close(held);
        fd = EntryOpen(path, O_RDONLY);
        if (swap == kOtherFile) {
            ASSERT_GE(fd, 0);
            ::close(fd);
        } else {
            EXPECT_LT(fd, 0);
        }
        fs::remove(shared / "details.txt");
    }
}

// A subfolder the MTA keeps is a folder of its own user: a link, a file or
// a FIFO in its place is renamed out of the way and a fresh folder made; a
// folder of ours is used as it is.
TEST_F(SharedFolders, OwnSubfoldersAreMadeAnewWhenSomethingElseStandsThere)
{
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        OwnFolderResult expected;
    } cases[] = {
        {"missing", [](const fs::path &) {}, OwnFolderResult::kReady},
        {"ours", [](const fs::path &p) { fs::create_directories(p); }, OwnFolderResult::kReady},
        {"link", [&](const fs::path &p) { fs::create_symlink(canary, p); }, OwnFolderResult::kRenewed},
        {"file", [](const fs::path &p) { Write(p, "plain"); }, OwnFolderResult::kRenewed},
        {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, OwnFolderResult::kRenewed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path at = shared / c.name;
        c.make(at);
        std::string aside;
        EXPECT_EQ(OwnFolder(at.string(), 0750, aside), c.expected);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
        if (c.expected == OwnFolderResult::kRenewed) {
            EXPECT_EQ(aside, at.string() + ".bad");
            EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
        } else {
            EXPECT_EQ(aside, "");
        }
    }
    // A second time the ".bad" name is taken, and so is every name a
    // counter would try next (another account can plant them all): a name
    // with 128 random bits is used, and the folder is made all the same.
    fs::remove(shared / "file");
    Write(shared / "file", "again");
    for (int i = 1; i < 100; ++i)
        Write(shared / ("file.bad." + std::to_string(i)), "taken");
    std::string aside;
    EXPECT_EQ(OwnFolder((shared / "file").string(), 0750, aside), OwnFolderResult::kRenewed);
    EXPECT_TRUE(std::regex_match(aside, std::regex((shared / "file").string() + "\\.bad\\.[0-9A-F]{32}"))) << aside;
    EXPECT_EQ(velt::testing::FileBytes(aside), "again");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(shared / "file")));
}

// A file the MTA replaces in a shared folder (a job it closes, a progress
// record) is written under "<name>.tmp.<pid>.<n>" first. Another account
// that knows the process id can take the next numbers beforehand, with
// files and with links to a private file: the replacement still succeeds,
// under a random number, and leaves every planted entry as it was.
TEST_F(SharedFolders, TemporaryNamesTakenBeforehandNeverStopAReplacement)
{
    const std::string target = In("job.sfm");
    const std::string stem = target + ".tmp." + std::to_string(::getpid()) + ".";
    constexpr int kPlanted = 2000;
    for (int n = 0; n < kPlanted; ++n) {
        if (n % 2)
            fs::create_symlink(canary / "precious.db", stem + std::to_string(n));
        else
            Write(stem + std::to_string(n), "planted");
    }
    for (const char *content : {"first", "second", "third"}) {
        ASSERT_TRUE(ReplaceFileContents(target, content)) << GetLastError();
        EXPECT_EQ(velt::testing::FileBytes(target), content);
    }
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(shared)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, static_cast<size_t>(kPlanted) + 1);   // the planted names and the file itself
    for (int n = 0; n < kPlanted; n += 2)
        EXPECT_EQ(velt::testing::FileBytes(stem + std::to_string(n)), "planted");
}

// Another user's folder in place of ours is set aside too (root only: the
// test gives the folder away).
TEST_F(SharedFolders, AFolderOfAnotherUserIsNotOurs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directories(shared / "undeliverable");
    ASSERT_EQ(::chown((shared / "undeliverable").c_str(), 65534, 65534), 0);
    std::string aside;
    EXPECT_EQ(OwnFolder(In("undeliverable"), 0750, aside), OwnFolderResult::kRenewed);
    struct stat st {};
    ASSERT_EQ(::lstat((shared / "undeliverable").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// The shared folder removed and made again at its path: the steps act in the
// new folder, not in the one held before.
TEST_F(SharedFolders, AFolderMadeAgainIsHeldAgain)
{
    fs::remove_all(shared);
    fs::create_directories(shared);
    int fd = EntryOpen(In("new"), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << errno;
    ::close(fd);
    EXPECT_TRUE(fs::is_regular_file(shared / "new"));
    EXPECT_TRUE(MakeFolders(In("a/b/c"), 0700));
    EXPECT_TRUE(fs::is_directory(shared / "a" / "b" / "c"));
}

}  // namespace
