// Tests of the storage flusher: every descriptor handed over is flushed and
// closed before Wait returns, a failed flush is reported by the next Wait
// (once), and more files than may wait at a time all get through.
#include "platform/jobfile/storage_flusher.h"

#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velt::jobfile::CStorageFlusher;

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// NewFile - a new file with a few bytes in its own folder, left open.
int NewFile(const fs::path &folder)
{
    fs::create_directories(folder);
    int fd = ::open((folder / "f.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "bytes", 5), 5);
    return fd;
}

}  // namespace

// More files than may wait at a time, each in its own folder: all flushed
// and closed when Wait returns, and a folder removed meanwhile (a replaced
// body's) is no failure.
TEST(StorageFlusher, FlushesAndClosesEveryFileHandedOver)
{
    velt::testing::TempEnv env;
    CStorageFlusher flusher;
    std::vector<int> fds;
    for (size_t n = 0; n < 3 * CStorageFlusher::kMaxPending; ++n) {
        fs::path folder = env.root() / std::to_string(n);
        int fd = NewFile(folder);
        fds.push_back(fd);
        if (n == 5) {
            fs::remove_all(folder);
            flusher.Flush(fd, folder.string());
        } else {
            flusher.Flush(fd, n % 2 ? folder.string() : std::string());
        }
    }
    // The job's own folder flushed alone: it must be there.
    flusher.FlushFolder(env.root().string());
    EXPECT_EQ(flusher.Wait(), 0);
    // No file is opened here until every one is checked, so no number of
    // a closed descriptor can have been given out again.
    for (int fd : fds)
        EXPECT_FALSE(IsOpen(fd)) << fd;
    EXPECT_EQ(flusher.Wait(), 0);
}

// A descriptor that cannot be flushed (a pipe) among files that can: the
// next Wait reports its error, the one after starts afresh, and the pipe is
// closed like the files.
TEST(StorageFlusher, AFailedFlushIsReportedByTheNextWait)
{
    velt::testing::TempEnv env;
    CStorageFlusher flusher;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    flusher.Flush(NewFile(env.root() / "a"), (env.root() / "a").string());
    flusher.Flush(pipeEnds[1], "");
    flusher.Flush(NewFile(env.root() / "b"), (env.root() / "b").string());
    EXPECT_EQ(flusher.Wait(), EINVAL);
    EXPECT_FALSE(IsOpen(pipeEnds[1]));
    ::close(pipeEnds[0]);
    flusher.Flush(NewFile(env.root() / "c"), (env.root() / "c").string());
    EXPECT_EQ(flusher.Wait(), 0);
    // A folder flushed alone that is gone is a failure.
    flusher.FlushFolder((env.root() / "gone").string());
    EXPECT_EQ(flusher.Wait(), ENOENT);
}
