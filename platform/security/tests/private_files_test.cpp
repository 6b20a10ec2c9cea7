// Tests of the owner-only folders and files under the machine root.
#include "platform/security/private_files.h"

#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const std::filesystem::path &p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A new folder is 0700 whatever the umask: a umask that takes the owner's
// own rights (0277) must not leave a folder the program cannot write.
TEST(PrivateFiles, NewFoldersAreOwnerOnlyWhateverTheUmask)
{
    velt::testing::TempEnv env;
    for (mode_t mask : {0000, 0022, 0077, 0277}) {
        SCOPED_TRACE(mask);
        auto folder = env.root() / ("f" + std::to_string(mask));
        mode_t old = umask(mask);
        EXPECT_TRUE(velt::platform::MakePrivateFolder(folder.string()));
        umask(old);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_TRUE(velt::platform::MakePrivateFolder(folder.string()));  // there already: fine
    }
    auto file = env.root() / "file";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_FALSE(velt::platform::MakePrivateFolder(file.string()));
    EXPECT_FALSE(velt::platform::MakePrivateFolder((env.root() / "no" / "parent").string()));
}

// A database file: created 0600 when missing; group and others lose their
// rights, the owner keeps exactly his.
TEST(PrivateFiles, DatabaseFilesLoseWhatOthersMayDo)
{
    const struct {
        int found;  // -1: missing
        mode_t after;
    } cases[] = {
        {-1, 0600}, {0600, 0600}, {0644, 0600}, {0666, 0600}, {0604, 0600}, {0440, 0400}, {0777, 0700},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.found);
        velt::testing::TempEnv env;
        auto file = env.machine() / "db";
        mode_t old = umask(0);
        if (c.found >= 0) {
            int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
            fchmod(fd, static_cast<mode_t>(c.found));
            close(fd);
        }
        EXPECT_TRUE(velt::platform::PreparePrivateFile(file.string()));
        umask(old);
        EXPECT_EQ(ModeOf(file), c.after);
    }
}

}  // namespace
