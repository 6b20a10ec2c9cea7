// Tests of jobs seen by other processes and across file systems: a reader
// that polls "*.sfm" while another process writes and commits jobs only ever
// sees whole jobs; a job moved to another file system keeps its files.
#include "platform/jobfile/fax_frmt_message.h"

#include "platform/testing/child_process.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr int kJobs = 60;
constexpr int kAttachments = 3;

fs::path OutFolder() { return fs::path(std::getenv("VELT_PROGRAM_DIR")) / "out"; }

// The writer: jobs with attachments and recipients, each closed, committed
// by renaming ".sf_" to ".sfm", then opened and rewritten.
VELT_CHILD_ROLE(JobWriter)
{
    fs::path src = fs::path(std::getenv("VELT_PROGRAM_DIR")) / "src";
    fs::create_directories(src);
    for (int n = 0; n < kJobs; ++n) {
        CFaxFrmtMessage *job = CreateFaxFrmtMessage();
        char name[256];
        CreateFileNameA("sf_", name, sizeof name);
        std::string path = (OutFolder() / name).string();
        if (!job->Create(path.c_str()))
            return 1;
        std::u16string subject = u"job " + std::u16string(1, static_cast<char16_t>(u'A' + n % 26));
        job->SetSubject(subject.c_str());
        job->SetCustomLong(n);
        for (int a = 0; a < kAttachments; ++a) {
            fs::path file = src / ("att" + std::to_string(a) + ".bin");
            std::ofstream(file, std::ios::binary) << std::string(4096 * (a + 1), static_cast<char>('a' + a));
            if (job->AddAttachment(file.c_str()) != a)
                return 2;
        }
        for (int r = 0; r < 20; ++r) {
            personalinfo_s info{};
            std::snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "%d", 1000 + r);
            job->RecipAdd(nullptr, &info);
        }
        if (job->Close() != S_OK)
            return 3;
        std::string committed = path.substr(0, path.size() - 3) + "sfm";
        if (!MoveFaxFrmtFile(path.c_str(), committed.c_str()))
            return 4;
        // A committed job rewritten in place (as the fax server updates one)
        // is replaced whole too.
        if (!job->Open(committed.c_str()))
            return 5;
        job->SetSubject((subject + u" again").c_str());
        if (job->Close() != S_OK)
            return 6;
        DeleteFaxFrmtMessage(job);
    }
    return 0;
}

// CheckWhole - a committed job must open with every part of it present.
void CheckWhole(const fs::path &path)
{
    CFaxFrmtMessage *job = CreateFaxFrmtMessage();
    ASSERT_TRUE(job->Open(path.c_str())) << path;
    EXPECT_EQ(std::u16string(job->GetSubject()).substr(0, 4), u"job ");
    for (int a = 0; a < kAttachments; ++a) {
        const char *file = job->GetAttachmentPath(a);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(fs::file_size(file), 4096u * (a + 1)) << path;
    }
    int recipients = 0;
    char16_t text[64];
    for (bool more = job->RecipFindInit(); more; more = job->RecipFindNext(text, 64, nullptr))
        ++recipients;
    EXPECT_EQ(recipients, 21) << path;   // the init and 20 entries
    job->Close();
    DeleteFaxFrmtMessage(job);
}

// WriterEnded - the child has exited; it is left for Wait to collect.
bool WriterEnded(velt::testing::ChildProcess &writer)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(writer.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

TEST(JobCommitProcess, AReaderPollingCommittedJobsNeverSeesHalfAJob)
{
    velt::testing::TempEnv env;
    fs::create_directories(OutFolder());
    velt::testing::ChildProcess writer("JobWriter");
    std::set<std::string> seen;
    bool writerDone = false;
    while (!::testing::Test::HasFailure()) {
        // Once the writer has ended, one more scan sees everything it wrote.
        bool lastScan = writerDone;
        for (auto &e : fs::directory_iterator(OutFolder())) {
            if (e.path().extension() != ".sfm" || seen.count(e.path().string()))
                continue;
            CheckWhole(e.path());
            seen.insert(e.path().string());
        }
        if (lastScan)
            break;
        if (seen.size() == static_cast<size_t>(kJobs) || WriterEnded(writer)) {
            EXPECT_EQ(writer.Wait(), 0);
            writerDone = true;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kJobs));
}

// A job moved from memory-backed /dev/shm to the disk (another file system)
// arrives whole, and nothing is left at the source.
TEST(JobCommitProcess, AMoveAcrossFileSystemsCarriesTheFiles)
{
    velt::testing::TempEnv env;
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    char shmPattern[] = "/dev/shm/velt-job-XXXXXX";
    ASSERT_NE(mkdtemp(shmPattern), nullptr);
    fs::path shm = shmPattern;
    fs::path attachment = shm / "a.txt";
    std::ofstream(attachment) << "attached";
    CFaxFrmtMessage *job = CreateFaxFrmtMessage();
    std::string from = (shm / "j.sfm").string();
    ASSERT_TRUE(job->Create(from.c_str()));
    ASSERT_EQ(job->AddAttachment(attachment.c_str()), 0);
    ASSERT_TRUE(job->SetBodyFile(attachment.c_str()));
    ASSERT_EQ(job->Close(), S_OK);
    std::string to = (env.root() / "j2.sfm").string();
    ASSERT_TRUE(MoveFaxFrmtFile(from.c_str(), to.c_str()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(fs::exists(shm / "j.d"));
    ASSERT_TRUE(job->Open(to.c_str()));
    EXPECT_EQ(velt::testing::FileBytes(job->GetAttachmentPath(0)), "attached");
    EXPECT_EQ(velt::testing::FileBytes(job->GetBodyFile()), "attached");
    job->Close();
    DeleteFaxFrmtMessage(job);
    fs::remove_all(shm);
}

}  // namespace
