// Tests of writing a stored file: the bytes arrive whole and in order across
// the points where writeback is started, and a failed write is reported.
#include "platform/jobfile/job_storage.h"

#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Blocks of odd sizes, so that writeback starts in the middle of blocks,
// over several writeback steps: the file holds exactly what was written.
TEST(StoredFile, WritesEveryByteAcrossWritebackSteps)
{
    velt::testing::TempEnv env;
    std::string path = (env.root() / "stored.bin").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string expected;
    unsigned long long written = 0;
    for (size_t n = 0; expected.size() < 2 * velt::jobfile::kWritebackBytes + 12345; ++n) {
        std::string block(65521 + n % 7, static_cast<char>('a' + n % 26));
        ASSERT_TRUE(velt::jobfile::WriteStored(fd, block.data(), block.size(), written));
        expected += block;
    }
    EXPECT_EQ(written, expected.size());
    ASSERT_EQ(::close(fd), 0);
    EXPECT_TRUE(velt::testing::FileBytes(path) == expected);

    // A descriptor that cannot be written fails with the system's error.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(velt::jobfile::WriteStored(fd, "x", 1, written));
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
}
