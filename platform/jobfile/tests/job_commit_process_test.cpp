// Tests of jobs seen by other processes and across file systems: a reader
// that polls "*.sfm" while another process writes and commits jobs only ever
// sees whole jobs; a batch discard killed half-way leaves every job whole or
// gone; a job moved to another file system keeps its files.
#include "platform/core/lasterror.h"
#include "platform/jobfile/fax_frmt_message.h"

#include "platform/testing/child_process.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/inotify.h>
#include <vector>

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
    if (!job->Open(path.c_str())) {
        const DWORD error = GetLastError();
        DeleteFaxFrmtMessage(job);
        FAIL() << path << " does not open: error " << error;
    }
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

// The jobs of a batch discard: "s" (sent) jobs, discarded; "k" jobs, kept.
constexpr int kSentJobs = 150;
constexpr int kKeptJobs = 10;

fs::path BatchJob(char kind, int n) { return OutFolder() / (std::string(1, kind) + std::to_string(n) + ".sfm"); }

// The discarder: one batch discard of every sent job.
VELT_CHILD_ROLE(BatchDiscarder)
{
    std::vector<std::string> paths;
    for (int n = 0; n < kSentJobs; ++n)
        paths.push_back(BatchJob('s', n).string());
    std::vector<const char *> list;
    for (const std::string &p : paths)
        list.push_back(p.c_str());
    return DiscardFaxFrmtFiles(list.data(), DWORD(list.size())) ? 0 : 1;
}

// WriteBatchJob - a committed job with a body and an attachment.
void WriteBatchJob(const fs::path &path, const fs::path &src)
{
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Create(path.c_str()));
    std::ofstream(src / "body.txt", std::ios::binary) << "body of " << path.filename().string();
    std::ofstream(src / "fax.tif", std::ios::binary) << std::string(8192, 'f') << path.filename().string();
    ASSERT_TRUE(job.SetBodyFile((src / "body.txt").c_str()));
    ASSERT_EQ(job.AddAttachment((src / "fax.tif").c_str()), 0);
    ASSERT_EQ(job.Close(), S_OK);
}

// BatchJobWhole - the job opens and both of its files hold their bytes.
void ExpectBatchJobWhole(const fs::path &path)
{
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Open(path.c_str())) << path;
    ASSERT_NE(job.GetBodyFile(), nullptr) << path;
    ASSERT_NE(job.GetAttachmentPath(0), nullptr) << path;
    EXPECT_EQ(velt::testing::FileBytes(job.GetBodyFile()), "body of " + path.filename().string()) << path;
    EXPECT_EQ(velt::testing::FileBytes(job.GetAttachmentPath(0)), std::string(8192, 'f') + path.filename().string())
        << path;
    job.Close();
}

// A batch discard killed as soon as its first job file is gone (so between
// the removal of job files and the folder flush, or later): every job that
// is still there is whole, with its files, and the kept jobs are untouched.
// Discarding the batch again then removes what is left.
TEST(JobCommitProcess, ABatchDiscardKilledHalfWayLeavesEveryJobWholeOrGone)
{
    velt::testing::TempEnv env;
    fs::create_directories(OutFolder());
    fs::path src = env.root() / "src";
    fs::create_directories(src);
    for (int n = 0; n < kSentJobs; ++n)
        WriteBatchJob(BatchJob('s', n), src);
    for (int n = 0; n < kKeptJobs; ++n)
        WriteBatchJob(BatchJob('k', n), src);

    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, OutFolder().c_str(), IN_DELETE), 0);
    velt::testing::ChildProcess discarder("BatchDiscarder");
    bool killed = false;
    alignas(inotify_event) char events[4096];
    while (!killed) {
        ssize_t n = read(watch, events, sizeof events);
        ASSERT_GT(n, 0);
        for (char *p = events; p < events + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            if (e->len && fs::path(e->name).extension() == ".sfm") {
                discarder.Kill(SIGKILL);
                killed = true;
                break;
            }
        }
    }
    discarder.Wait();
    close(watch);

    int left = 0;
    for (int n = 0; n < kSentJobs; ++n)
        if (fs::exists(BatchJob('s', n))) {
            ++left;
            ExpectBatchJobWhole(BatchJob('s', n));
        }
    for (int n = 0; n < kKeptJobs; ++n)
        ExpectBatchJobWhole(BatchJob('k', n));
    EXPECT_LT(left, kSentJobs);   // the kill came after the first removal

    std::vector<std::string> paths;
    std::vector<const char *> list;
    for (int n = 0; n < kSentJobs; ++n)
        paths.push_back(BatchJob('s', n).string());
    for (const std::string &p : paths)
        list.push_back(p.c_str());
    ASSERT_TRUE(DiscardFaxFrmtFiles(list.data(), DWORD(list.size())));
    for (int n = 0; n < kSentJobs; ++n)
        EXPECT_FALSE(fs::exists(BatchJob('s', n)));
    for (int n = 0; n < kKeptJobs; ++n)
        ExpectBatchJobWhole(BatchJob('k', n));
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
