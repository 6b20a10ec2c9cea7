// Tests of the file layer (and the job storage on it) on a disk that fails:
// writes that stall or come short, flushes and closes that fail. A failed flush fails the operation,
// and a move keeps its source; nothing reports success for data that may be
// lost.
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/replace_file.h"
#include "platform/files/sync_io.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/jobfile/job_storage.h"
#include "platform/testing/io_faults.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using velt::testing::FailIo;
using velt::testing::io_faults::Call;

std::string Read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// OtherDevice - a private folder on a file system other than the test's
// (the memory file system), for moves across devices.
class OtherDevice {
public:
    OtherDevice()
    {
        std::string pattern = "/dev/shm/velt-test-XXXXXX";
        if (mkdtemp(pattern.data()))
            root_ = pattern;
    }
    ~OtherDevice()
    {
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    const fs::path &root() const { return root_; }

private:
    fs::path root_;
};

}  // namespace

TEST(WriteAll, ShortWritesGoOnAndAStalledWriteFailsInsteadOfLooping)
{
    velt::testing::TempEnv env;
    const fs::path file = env.root() / "data";
    const std::string text = "twelve bytes";
    struct Case {
        const char *what;
        size_t limit;        // bytes the disk takes before it stalls
        BOOL result;
        DWORD written;
    } cases[] = {
        {"one byte per call", SIZE_MAX, TRUE, 12},
        {"stalls after five bytes", 5, FALSE, 5},
        {"stalls at once", 0, FALSE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 99;
        BOOL ok;
        {
            FailIo stall(Call::Write, file, c.limit);
            ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
        DWORD error = GetLastError();
        CloseHandle(h);
        EXPECT_EQ(ok, c.result);
        EXPECT_EQ(written, c.written);
        if (!ok) {
            EXPECT_NE(error, 0u);
        }
        EXPECT_EQ(Read(file), text.substr(0, c.written));
    }
}

TEST(WriteAll, AFullDeviceFailsWithItsError)
{
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    size_t written = 7;
    errno = 0;
    EXPECT_FALSE(velt::platform::WriteAll(fd, "abc", 3, &written));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(written, 0u);
    close(fd);
}

TEST(DurableFiles, AMoveAcrossDevicesWithWriteThroughKeepsTheSourceWhenTheCopyCannotBeFlushed)
{
    velt::testing::TempEnv env;
    OtherDevice other;
    ASSERT_FALSE(other.root().empty());
    const fs::path to = env.root() / "job.sfm";
    struct Case {
        const char *what;
        const char *fails;  // whose flush fails: "file", "folder" or none
        bool moved;
    } cases[] = {
        {"the copy's flush fails", "file", false},
        {"the folder's flush fails", "folder", false},
        {"nothing fails", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path from = other.root() / "job.sfm";
        Write(from, "job contents");
        // A stand-in at the destination lets the fault name it; the move
        // makes the file anew.
        Write(to, "");
        std::optional<FailIo> fault;
        if (c.fails)
            fault.emplace(Call::Fsync, std::string(c.fails) == "file" ? to : to.parent_path());
        fs::remove(to);
        BOOL ok = MoveFileExA(from.c_str(), to.c_str(),
                              MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING);
        fault.reset();
        EXPECT_EQ(ok != FALSE, c.moved) << GetLastError();
        if (c.moved) {
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(Read(to), "job contents");
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANTWRITE)) << "the flush's own error";
            EXPECT_EQ(Read(from), "job contents");  // the source is kept...
            EXPECT_FALSE(fs::exists(to));            // ...and exists only once
        }
    }
}

TEST(DurableFiles, ACopyWhoseCloseFailsIsNoCopy)
{
    velt::testing::TempEnv env;
    const fs::path from = env.root() / "a.txt", to = env.root() / "b.txt";
    Write(from, "some text");
    Write(to, "");
    BOOL ok;
    {
        FailIo fault(Call::Close, to);
        ok = CopyFileA(from.c_str(), to.c_str(), FALSE);
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(to));
    EXPECT_EQ(Read(from), "some text");
}

TEST(DurableFiles, AFolderThatCannotBeFlushedFailsAReplacementAndAWriteThroughMove)
{
    velt::testing::TempEnv env;
    const fs::path folder = env.root() / "queue";
    fs::create_directories(folder);
    const fs::path status = folder / "mtastat.txt";
    {
        FailIo fault(Call::Fsync, folder);
        EXPECT_FALSE(velt::platform::ReplaceFileContents(status.string(), "new"));
        EXPECT_NE(GetLastError(), 0u);
    }
    EXPECT_TRUE(velt::platform::ReplaceFileContents(status.string(), "newer"));

    Write(folder / "a.sfm", "job");
    {
        FailIo fault(Call::Fsync, folder);
        EXPECT_FALSE(MoveFileExA((folder / "a.sfm").c_str(), (folder / "b.sfm").c_str(), MOVEFILE_WRITE_THROUGH));
    }
    EXPECT_TRUE(MoveFileExA((folder / "b.sfm").c_str(), (folder / "c.sfm").c_str(), MOVEFILE_WRITE_THROUGH));
}

TEST(DurableFiles, AJobsStorageKeepsNoCopyThatCannotBeFlushed)
{
    velt::testing::TempEnv env;
    OtherDevice other;
    ASSERT_FALSE(other.root().empty());
    const fs::path source = env.root() / "scan.tif";
    Write(source, "image");

    // Into a job's storage: when a folder of the copies cannot be flushed
    // the job is not written, so it can never be committed. The folders
    // are flushed from the moment a copy is in them until Close, so the
    // fault lasts from before the first copy (the folders are made ahead,
    // as the fault needs them) to the end of Close. The three copies share
    // one name: the first lies in the storage folder, the others in the
    // subfolders their names were taken from.
    for (const char *unflushable : {"job.d/1", "job.d/body", "job.d"}) {
        SCOPED_TRACE(unflushable);
        const fs::path jobPath = env.root() / "job.sf_";
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Create(jobPath.c_str()));
        fs::create_directories(env.root() / "job.d" / "1");
        fs::create_directories(env.root() / "job.d" / "body");
        HRESULT hr;
        {
            FailIo fault(Call::Fsync, env.root() / unflushable);
            ASSERT_EQ(job.AddAttachment(source.c_str()), 0);
            ASSERT_EQ(job.AddAttachment(source.c_str()), 1);
            ASSERT_TRUE(job.SetBodyFile(source.c_str()));
            EXPECT_EQ(job.GetAttachmentPath(0), (env.root() / "job.d" / "scan.tif").string());
            EXPECT_EQ(job.GetAttachmentPath(1), (env.root() / "job.d" / "1" / "scan.tif").string());
            EXPECT_EQ(job.GetBodyFile(), (env.root() / "job.d" / "body" / "scan.tif").string());
            hr = job.Close();
        }
        EXPECT_NE(hr, S_OK);
        EXPECT_EQ(fs::file_size(jobPath), 0u);
        EXPECT_FALSE(MoveFaxFrmtFile(jobPath.c_str(), (env.root() / "job.sfm").c_str()));
        EXPECT_FALSE(fs::exists(env.root() / "job.sfm"));
        EXPECT_TRUE(DiscardFaxFrmtFile(jobPath.c_str()));
        EXPECT_FALSE(fs::exists(env.root() / "job.d"));
    }
    {
        // Flushed, the same job is written and commits.
        const fs::path jobPath = env.root() / "job.sf_";
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Create(jobPath.c_str()));
        ASSERT_EQ(job.AddAttachment(source.c_str()), 0);
        ASSERT_EQ(job.Close(), S_OK);
        EXPECT_TRUE(MoveFaxFrmtFile(jobPath.c_str(), (env.root() / "job.sfm").c_str()));
        EXPECT_EQ(Read(env.root() / "job.d" / "scan.tif"), "image");
        EXPECT_TRUE(DiscardFaxFrmtFile((env.root() / "job.sfm").c_str()));
    }

    // Across devices: the new storage's folder cannot be flushed.
    const fs::path from = other.root() / "job.d", to = env.root() / "moved.d";
    fs::create_directories(from / "att");
    Write(from / "att" / "scan.tif", "image");
    {
        FailIo fault(Call::Fsync, env.root());
        EXPECT_FALSE(velt::jobfile::MoveStorage(from.string(), to.string()));
    }
    EXPECT_EQ(Read(from / "att" / "scan.tif"), "image");  // the source is kept...
    EXPECT_FALSE(fs::exists(to));                          // ...and the copy gone
    EXPECT_TRUE(velt::jobfile::MoveStorage(from.string(), to.string()));
    EXPECT_EQ(Read(to / "att" / "scan.tif"), "image");
    EXPECT_FALSE(fs::exists(from));
}
