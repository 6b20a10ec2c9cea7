// Tests of the opening of files from shared folders: every kind of entry
// another account can leave there, and whether it is read, refused or left
// for a later pass; the way down into a storage folder; the share modes of
// the handle; the setting aside of refused entries.
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_file.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

using velt::platform::CSetAsideList;
using velt::platform::OpenSharedFile;
using velt::platform::OpenSharedFileBeneath;
using velt::platform::SharedFileHandle;

namespace {

class SharedFiles : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    fs::path shared = env.root() / "shared";
    fs::path outside = env.root() / "outside";

    void SetUp() override
    {
        fs::create_directories(shared);
        fs::create_directories(outside);
        Write(outside / "secret", "private content");
        fs::permissions(outside / "secret", fs::perms::owner_read | fs::perms::owner_write);
    }
    static void Write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    // ReadAll - what a descriptor gives from its start; closes it.
    static std::string ReadAll(int fd)
    {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }
    // MakeSocket - a listening UNIX socket entry at p.
    static int MakeSocket(const fs::path &p)
    {
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        return s;
    }
};

// Every kind of entry in a shared folder: only a regular file of one link is
// read; what is gone or unreadable is no refusal (a later pass tries again);
// nothing blocks (a FIFO without a writer would block a plain open).
TEST_F(SharedFiles, OnlyARegularFileOfOneLinkIsRead)
{
    Write(shared / "plain.eml", "mail");
    fs::create_symlink(outside / "secret", shared / "secret.eml");
    fs::create_symlink(outside, shared / "folder-link.eml");
    fs::create_symlink("/dev/zero", shared / "zero.eml");
    fs::create_symlink(outside / "none", shared / "dangling.eml");
    ASSERT_EQ(::mkfifo((shared / "fifo.eml").c_str(), 0600), 0);
    fs::create_directories(shared / "folder.eml");
    fs::create_hard_link(outside / "secret", shared / "hard.eml");
    int socket = MakeSocket(shared / "socket.eml");
    Write(shared / "locked.eml", "no access");
    fs::permissions(shared / "locked.eml", fs::perms::none);
    bool root = ::geteuid() == 0;   // root reads a file of mode 0 all the same

    struct Case {
        const char *name;
        const char *refusal;   // "" when not refused
        const char *content;   // read when opened; null when it must not open
    } cases[] = {
        {"plain.eml", "", "mail"},
        {"secret.eml", "a symbolic link", nullptr},
        {"folder-link.eml", "a symbolic link", nullptr},
        {"zero.eml", "a symbolic link", nullptr},
        {"dangling.eml", "a symbolic link", nullptr},
        {"fifo.eml", "a FIFO", nullptr},
        {"folder.eml", "a folder", nullptr},
        {"hard.eml", "a file with 2 links", nullptr},
        {"socket.eml", "a socket", nullptr},
        {"missing.eml", "", nullptr},
        {"locked.eml", "", root ? "no access" : nullptr},
    };
    for (const Case &c : cases) {
        std::string refusal = "stale";
        int fd = OpenSharedFile((shared / c.name).string(), refusal);
        EXPECT_EQ(refusal, c.refusal) << c.name;
        if (c.content) {
            ASSERT_GE(fd, 0) << c.name;
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
            EXPECT_EQ(ReadAll(fd), c.content) << c.name;
        } else {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << c.name;
        }
    }
    ::close(socket);

    // The second name gone, the file has one link again and is read.
    fs::remove(outside / "secret");
    std::string refusal;
    int fd = OpenSharedFile((shared / "hard.eml").string(), refusal);
    ASSERT_GE(fd, 0) << refusal;
    EXPECT_EQ(ReadAll(fd), "private content");
}

// Down into a storage folder: the file must lie in it, and no link may stand
// anywhere on the way, the storage folder itself included.
TEST_F(SharedFiles, AStoredFileLiesInsideItsFolder)
{
    fs::path in = env.root() / "in";
    fs::path storage = in / "job.d";
    fs::create_directories(storage / "1");
    Write(storage / "body.txt", "body");
    Write(storage / "1" / "scan.tif", "scan");
    Write(in / "other.txt", "beside the storage");
    fs::create_symlink(outside, storage / "2");
    fs::create_symlink(outside / "secret", storage / "key.txt");
    ASSERT_EQ(::mkfifo((storage / "1" / "fifo.txt").c_str(), 0600), 0);
    fs::create_directories(in / "linked");
    Write(outside / "plain", "outside");
    fs::create_symlink(outside, in / "linked.d");
    std::string s = storage.string();

    struct Case {
        std::string folder, path;
        const char *refusal;
        const char *content;
    } cases[] = {
        {s, s + "/body.txt", "", "body"},
        {s, s + "/1/scan.tif", "", "scan"},
        {s, s + "/key.txt", "a symbolic link", nullptr},
        {s, s + "/2/secret", "a file reached through a symbolic link or a non-folder", nullptr},
        {s, s + "/body.txt/x", "a file reached through a symbolic link or a non-folder", nullptr},
        {s, s + "/1/fifo.txt", "a FIFO", nullptr},
        {s, s + "/../other.txt", "a name that leaves its folder", nullptr},
        {s, s + "/1//scan.tif", "a name that leaves its folder", nullptr},
        {s, s + "/", "a name that leaves its folder", nullptr},
        {s, (in / "other.txt").string(), "a file outside its folder", nullptr},
        {s, s + "x/body.txt", "a file outside its folder", nullptr},
        {(in / "linked.d").string(), (in / "linked.d" / "plain").string(),
         "a file in a folder that is a symbolic link or no folder", nullptr},
        {s, s + "/missing.txt", "", nullptr},
        {(in / "none.d").string(), (in / "none.d" / "body.txt").string(), "", nullptr},
    };
    for (const Case &c : cases) {
        std::string refusal = "stale";
        int fd = OpenSharedFileBeneath(c.folder, c.path, refusal);
        EXPECT_EQ(refusal, c.refusal) << c.path;
        if (c.content) {
            ASSERT_GE(fd, 0) << c.path;
            EXPECT_EQ(ReadAll(fd), c.content) << c.path;
        } else {
            EXPECT_EQ(fd, -1) << c.path;
        }
    }
}

// The handle takes part in the share modes: a file a writer holds without
// sharing reading is in use, and the handle denies what it does not share.
TEST_F(SharedFiles, TheHandleKeepsTheShareModes)
{
    std::string path = (shared / "busy.eml").string();
    Write(path, "mail");
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string refusal;
    int fd = OpenSharedFile(path, refusal);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SharedFileHandle(fd, path, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(writer);

    fd = OpenSharedFile(path, refusal);
    ASSERT_GE(fd, 0);
    HANDLE reader = SharedFileHandle(fd, path, FILE_SHARE_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "mail");
    CloseHandle(reader);
}

// A copy is made only of a file that is read, into a new file: never over
// an entry, never through a link at the target, nothing left of a failure.
TEST_F(SharedFiles, ACopyIsOfARegularFileIntoANewFile)
{
    Write(shared / "mail.eml", "mail");
    fs::create_symlink(outside / "secret", shared / "link.eml");
    fs::create_symlink(outside / "planted", env.root() / "planted-copy");
    Write(env.root() / "taken", "kept");
    std::string refusal;
    EXPECT_TRUE(velt::platform::CopySharedFile((shared / "mail.eml").string(), (env.root() / "copy").string(), refusal));
    std::ifstream copy(env.root() / "copy");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "mail");

    EXPECT_FALSE(velt::platform::CopySharedFile((shared / "link.eml").string(), (env.root() / "c2").string(), refusal));
    EXPECT_EQ(refusal, "a symbolic link");
    EXPECT_FALSE(fs::exists(env.root() / "c2"));
    EXPECT_FALSE(
        velt::platform::CopySharedFile((shared / "mail.eml").string(), (env.root() / "planted-copy").string(), refusal));
    EXPECT_FALSE(fs::exists(outside / "planted"));
    EXPECT_FALSE(velt::platform::CopySharedFile((shared / "mail.eml").string(), (env.root() / "taken").string(), refusal));
    std::ifstream taken(env.root() / "taken");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "kept");
}

// A refused entry is renamed ".bad" (the link itself, never what it names);
// one that cannot be renamed is left and told of once.
TEST_F(SharedFiles, ARefusedEntryIsSetAsideOnce)
{
    fs::create_symlink(outside / "secret", shared / "k.eml");
    ASSERT_EQ(::mkfifo((shared / "f.eml").c_str(), 0600), 0);
    Write(shared / "f.eml.bad", "an earlier bad file");
    CSetAsideList list;

    EXPECT_EQ(list.SetAside((shared / "k.eml").string()), CSetAsideList::Outcome::kRenamed);
    EXPECT_TRUE(fs::is_symlink(shared / "k.eml.bad"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "k.eml")));
    EXPECT_TRUE(fs::exists(outside / "secret"));

    EXPECT_EQ(list.SetAside((shared / "f.eml").string()), CSetAsideList::Outcome::kLeft);
    EXPECT_EQ(list.SetAside((shared / "f.eml").string()), CSetAsideList::Outcome::kKnown);
    EXPECT_TRUE(fs::is_fifo(shared / "f.eml"));
    std::ifstream earlier(shared / "f.eml.bad");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier bad file");

    // Once the way is free, the entry left before is renamed after all.
    fs::remove(shared / "f.eml.bad");
    EXPECT_EQ(list.SetAside((shared / "f.eml").string()), CSetAsideList::Outcome::kRenamed);
    EXPECT_TRUE(fs::is_fifo(shared / "f.eml.bad"));
}

}  // namespace
