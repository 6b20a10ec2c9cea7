// Tests of the answers the intake owes its senders while a folder they
// need fails for a while: a real small file system mounted on the in folder
// (full, then read-only) or on temp (full). The mail waits under its name,
// the outage is told once as it starts and once as it ends however often
// the pass tries again, and once the folder is back every sender is
// answered exactly once.
#include "gateway/download_thread.h"

#include "gateway/tests/download_rig.h"
#include "gateway/tests/report_recipients.h"

#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/file_bytes.h"
#define VELT_IO_FAULTS_ARMING_ONLY   // the calls are defined in upload_thread_test.cpp
#include "platform/testing/io_faults.h"
#include "platform/testing/temp_env.h"
#include "service/service_log.h"
#include "tests/e2e/small_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velt::testing::Count;
using velt::testing::FileBytes;

namespace {

// ClockedThread - the download thread on a clock the test moves.
class ClockedThread : public CDownloadThread {
public:
    using CDownloadThread::CDownloadThread;
    uint64_t clock = 1000000;

protected:
    uint64_t Now() override { return clock; }
};

std::string Mail(const std::string &receivers, const std::string &body)
{
    return receivers + "From: Ann <ann@example.com>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n" + body;
}

// A fax mail whose one entry gives no usable number (its job goes out and
// its sender is told), and an SMS mail without text (its sender is told).
std::string NoUsableNumber()
{
    return Mail("x-receiver: <Bob@fax.quorvel>\r\n", "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n");
}
std::string SmsWithoutText()
{
    return Mail("x-receiver: <0044777@sms.quorvel>\r\n",
                "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: application/pdf\r\n"
                "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nPDF\r\n--b1--\r\n");
}

// Names - the regular files of a folder whose name ends so.
std::vector<fs::path> Names(const fs::path &folder, const std::string &ending)
{
    std::vector<fs::path> out;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename().string().size() >= ending.size() &&
            e.path().filename().string().ends_with(ending))
            out.push_back(e.path());
    return out;
}

// Recipients - the recipient addresses of the report jobs in a folder.
std::vector<std::u16string> Recipients(const fs::path &in) { return ReportRecipients(in); }

TEST(DownloadAnswers, EveryAnswerReachesItsSenderOnceTheFolderRecovers)
{
    enum How { kFull, kReadOnly };
    struct Case {
        const char *what;
        const char *folder;
        How how;
        std::string (*mail)();
        size_t faxJobs;             // per mail
        const char *reportLine;     // the report generator's line of the outage
    } cases[] = {
        {"in full", "in", kFull, NoUsableNumber, 1, "Error in queueing notification email."},
        {"in read-only", "in", kReadOnly, NoUsableNumber, 1, "Error in queueing notification email."},
        {"temp full", "temp", kFull, SmsWithoutText, 0, "Error in preparing notification email."},
    };
    constexpr size_t kMails = 5;
    // One program folder for all cases: the status log stays open where the
    // process first opened it. Each case reads the logs from where they
    // stood before it.
    velt::testing::TempEnv env;
    fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
    const fs::path logFile = env.program() / "logs" / "zqmta.csv", statusFile = env.program() / "ltmta.txt";
    for (const Case &c : cases) {
        const size_t logBefore = fs::exists(logFile) ? fs::file_size(logFile) : 0;
        const size_t statusBefore = fs::exists(statusFile) ? fs::file_size(statusFile) : 0;
        e2e::SmallDisk disk(env.program() / c.folder, 256 * 1024);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        DownloadRig<ClockedThread> rig;
        rig.reportsConfigured = true;
        rig.Start();
        OpenServiceLog();
        const fs::path drop = env.program() / "SinkDrop", in = env.program() / "in", out = env.program() / "out";
        const fs::path intake = drop / "incoming";
        ASSERT_TRUE(c.how == kFull ? disk.Fill() : disk.ReadOnly()) << c.what;
        for (size_t n = 0; n < kMails; ++n) {
            const fs::path part = drop / ("m" + std::to_string(n) + ".part");
            std::ofstream(part, std::ios::binary) << c.mail();
            fs::rename(part, drop / ("m" + std::to_string(n) + ".eml"));
        }

        // Many tries while the folder fails: nothing of the mail goes out,
        // and each log tells the outage once.
        for (int tries = 0; tries < 12; ++tries) {
            rig.RunPasses();
            rig.thread->clock += 60000;
        }
        EXPECT_EQ(Names(intake, ".rsa").size(), kMails) << c.what;
        EXPECT_TRUE(Names(intake, ".cmt").empty()) << c.what;
        EXPECT_TRUE(Names(intake, ".bad").empty()) << c.what;
        EXPECT_TRUE(Names(out, ".sfm").empty()) << c.what;
        EXPECT_TRUE(Names(in, ".sfm").empty()) << c.what;

        // The folder is back: every sender is answered, once.
        ASSERT_TRUE(c.how == kFull ? (disk.Free(), true) : disk.Writable()) << c.what;
        for (int tries = 0; tries < 3; ++tries) {
            rig.RunPasses();
            rig.thread->clock += 60000;
        }
        CloseServiceLog();
        EXPECT_TRUE(Names(drop, "").empty()) << c.what;
        EXPECT_TRUE(Names(intake, "").empty()) << c.what;
        EXPECT_EQ(Names(out, ".sfm").size(), kMails * c.faxJobs) << c.what;
        EXPECT_EQ(Recipients(in), std::vector<std::u16string>(kMails, u"ann@example.com")) << c.what;

        const std::string log = FileBytes(logFile).substr(logBefore);
        const std::string status = FileBytes(statusFile).substr(statusBefore);
        EXPECT_EQ(Count(log, "conversion stopped"), 1u) << c.what << log;
        EXPECT_EQ(Count(log, "conversion goes on"), 1u) << c.what;
        EXPECT_EQ(Count(status, "Mail could not be taken in"), 1u) << c.what << status;
        EXPECT_EQ(Count(status, "Mail is taken in again."), 1u) << c.what << status;
        EXPECT_EQ(Count(status, c.reportLine), 1u) << c.what << status;
        EXPECT_EQ(Count(log, "report mail stopped"), 1u) << c.what;
        EXPECT_EQ(Count(status, "Report mail is made again."), 1u) << c.what << status;
        EXPECT_EQ(Count(status, "Failed to process mail."), 0u) << c.what << status;
        // What the sender is told is logged once per mail, not once per try.
        if (c.mail == NoUsableNumber) {
            EXPECT_EQ(Count(log, "the sender is told"), kMails) << c.what;
        }
        for (const fs::path &job : Names(out, ".sfm"))
            DiscardFaxFrmtFile(job.c_str());
    }
}

// A mail whose answer was made and whose commit record then cannot be
// written (the sink-drop folder full) waits for a later pass like any
// other; that pass commits its job without answering its sender again.
TEST(DownloadAnswers, AMailAnsweredBeforeAPassingFaultIsNotAnsweredAgain)
{
    using velt::testing::FailIo;
    using velt::testing::FilesIn;
    using velt::testing::io_faults::Call;
    velt::testing::TempEnv env;
    fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
    DownloadRig<ClockedThread> rig;
    rig.reportsConfigured = true;
    rig.Start();
    const fs::path drop = env.program() / "SinkDrop", in = env.program() / "in", out = env.program() / "out";
    const fs::path intake = drop / "incoming";
    std::ofstream(drop / "m.part", std::ios::binary) << NoUsableNumber();
    fs::rename(drop / "m.part", drop / "m.eml");
    rig.thread->ProcessEML();
    {
        FailIo failing(Call::Write, FilesIn{intake}, 0, ENOSPC);
        for (int tries = 0; tries < 4; ++tries) {
            rig.thread->ProcessSinkDrop();
            rig.thread->clock += 60000;
        }
        EXPECT_EQ(Names(intake, ".rsa").size(), 1u);
        EXPECT_TRUE(Names(out, ".sfm").empty());
    }
    rig.thread->ProcessSinkDrop();
    rig.thread->clock += 60000;
    rig.thread->ProcessSinkDrop();
    EXPECT_TRUE(Names(drop, "").empty());
    EXPECT_TRUE(Names(intake, "").empty());
    EXPECT_EQ(Names(out, ".sfm").size(), 1u);
    EXPECT_EQ(Recipients(in), std::vector<std::u16string>{u"ann@example.com"});
}

// Answers owed on a full in; in recovers while the mail cannot be ended
// (its removal fails): the answer is made and marked beside the mail. A
// stop and a restart (a new thread: nothing of the first in memory) end
// the mail without a second answer.
TEST(DownloadAnswers, AnAnswerMadeBeforeAStopIsNotMadeAgainAfterTheRestart)
{
    using velt::testing::FailIo;
    using velt::testing::FilesIn;
    using velt::testing::io_faults::Call;
    {
        velt::testing::TempEnv env;
        fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
        e2e::SmallDisk disk(env.program() / "in", 256 * 1024);
        if (!disk.why().empty())
            GTEST_SKIP() << disk.why();
        const fs::path drop = env.program() / "SinkDrop", in = env.program() / "in";
        const fs::path intake = drop / "incoming";
        {
            auto first = std::make_unique<DownloadRig<ClockedThread>>();
            first->reportsConfigured = true;
            first->Start();
            ASSERT_TRUE(disk.Fill());
            std::ofstream(drop / "m.part", std::ios::binary) << SmsWithoutText();
            fs::rename(drop / "m.part", drop / "m.eml");
            for (int tries = 0; tries < 3; ++tries) {
                first->RunPasses();
                first->thread->clock += 60000;
            }
            EXPECT_TRUE(Recipients(in).empty());
            disk.Free();
            {
                FailIo stuck(Call::Unlink, FilesIn{intake});
                for (int tries = 0; tries < 3; ++tries) {
                    first->RunPasses();
                    first->thread->clock += 60000;
                }
            }
            EXPECT_EQ(Recipients(in), std::vector<std::u16string>{u"ann@example.com"});
            EXPECT_EQ(Names(intake, ".rsa").size(), 1u);
        }
        velt::platform::ForgetSharedFolders();
        DownloadRig<ClockedThread> restarted;
        restarted.reportsConfigured = true;
        restarted.Start();
        for (int tries = 0; tries < 3; ++tries) {
            restarted.RunPasses();
            restarted.thread->clock += 60000;
        }
        EXPECT_TRUE(Names(intake, "").empty());
        EXPECT_EQ(Recipients(in), std::vector<std::u16string>{u"ann@example.com"});
        for (const fs::path &job : Names(in, ".sfm"))
            DiscardFaxFrmtFile(job.c_str());
    }
}

}  // namespace
