// The drop intake and conversion under SIGKILL: a child process runs the
// download thread's passes over a stream of dropped mails and is killed at
// many points (each time once the folders show some progress), then a last
// child finishes the work. Every mail must end as committed jobs, in
// Ignored or as ".bad", and no kill may make one mail into two jobs of a
// kind: neither losses nor duplicates.
#include "gateway/download_thread.h"

#include "gateway/tests/download_rig.h"

#include "gateway/reports.h"
#include "gateway/utilities.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/child_process.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sys/wait.h>


namespace fs = std::filesystem;
using velt::testing::FileBytes;

namespace {

constexpr int kMails = 24;

fs::path Drop() { return fs::path(getenv("VELT_PROGRAM_DIR")) / "SinkDrop"; }
// Intake - the private folder the intake claims each mail into.
fs::path Intake() { return Drop() / "incoming"; }
fs::path Out() { return fs::path(getenv("VELT_PROGRAM_DIR")) / "out"; }

bool WorkLeft()
{
    for (const fs::path &folder : {Drop(), Intake()}) {
        if (!fs::exists(folder))
            continue;
        for (const auto &e : fs::directory_iterator(folder)) {
            std::string ext = e.path().extension().string();
            if (ext == ".eml" || ext == ".rsa" || ext == ".rsp" || ext == ".cmt")
                return true;
        }
    }
    return false;
}

// Progress - a number that grows with every file the passes make or remove.
size_t Progress()
{
    size_t n = 0;
    for (const fs::path &folder : {Drop(), Intake(), Out(), Intake() / "Ignored"})
        if (fs::exists(folder))
            for (const auto &e : fs::directory_iterator(folder)) {
                std::string ext = e.path().extension().string();
                n += ext == ".eml" ? 0 : 1;   // made: claimed, .rsa, .sfm, .bad, moved; removed: .eml
            }
    return n + kMails - std::count_if(fs::directory_iterator(Drop()), fs::directory_iterator(), [](const auto &e) {
               return e.path().extension() == ".eml";
           });
}

pid_t StartChild() { return velt::testing::SpawnDisabledTest("DownloadCrashChild.DISABLED_RunPasses"); }

std::string Mail(int k)
{
    char subject[32];
    std::snprintf(subject, sizeof subject, "mail-%02d", k);
    std::string from = k % 4 == 3 ? "<robot@fax.quorvel>" : "Ann <ann@example.com>";   // loops
    if (k % 8 == 5)   // TNEF that cannot be read: ".bad"
        return "x-receiver: <Bob.1@fax.quorvel>\r\nFrom: " + from + "\r\nSubject: " + subject +
               "\r\nMIME-Version: 1.0\r\nContent-Type: application/ms-tnef\r\n\r\nnot TNEF\r\n";
    return "x-receiver: <Bob.5551234@fax.quorvel>\r\nx-receiver: <7771234@sms.quorvel>\r\nFrom: " + from +
           "\r\nSubject: " + subject + "\r\n\r\nbody " + subject + "\r\n" + std::string(k * 3000, 'x') + "\r\n";
}

// The child: the passes until no mail is left, then a clean end.
TEST(DownloadCrashChild, DISABLED_RunPasses)
{
    DownloadRig<> rig;
    rig.Start();
    while (WorkLeft())
        rig.RunPasses();
}

TEST(DownloadCrash, EveryMailSurvivesKillsAtManyPoints)
{
    velt::testing::TempEnv env;
    velt::serverdb::RegisterServer();
    {
        CMtaConfig config;   // seeds the machine's settings before the children start
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
    }
    fs::create_directories(Drop());
    fs::create_directories(Out());
    for (int k = 0; k < kMails; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "m%02d", k);
        std::ofstream(Drop() / (std::string(name) + ".part"), std::ios::binary) << Mail(k);
        fs::rename(Drop() / (std::string(name) + ".part"), Drop() / (std::string(name) + ".eml"));
    }

    // Kill rounds: each child is killed after it has changed the folders
    // once, twice or three times; a child that finishes ends the rounds.
    int kills = 0;
    for (int round = 0; round < 40 && WorkLeft(); ++round) {
        size_t before = Progress();
        pid_t child = StartChild();
        ASSERT_GT(child, 0);
        size_t steps = 1 + round % 3;
        int status = 0;
        bool ended = false;
        while (!ended && Progress() < before + steps)
            ended = waitpid(child, &status, WNOHANG) == child || (poll(nullptr, 0, 1), false);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++kills;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    EXPECT_GT(kills, 5);
    pid_t last = StartChild();
    ASSERT_GT(last, 0);
    int status = 0;
    waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(WorkLeft());

    // Where every mail ended.
    std::set<std::string> found;
    auto note = [&](const std::string &text) {
        for (size_t at = text.find("mail-"); at != std::string::npos; at = text.find("mail-", at + 1))
            found.insert(text.substr(at, 7));
    };
    std::map<std::string, int> jobsOf;   // subject and kind -> committed jobs
    for (const auto &e : fs::directory_iterator(Out()))
        if (e.path().extension() == ".sfm") {
            CFaxFrmtMessage job;
            ASSERT_TRUE(job.Open(e.path().c_str())) << e.path();
            std::string subject = velt::charset::Utf16ToUtf8(job.GetSubject() ? job.GetSubject() : u"");
            note(subject);
            ++jobsOf[subject + (job.GetFlags() & 0x80000 ? " (SMS)" : " (fax)")];
            job.Close();
        }
    for (const auto &[what, count] : jobsOf)
        EXPECT_EQ(count, 1) << what << " became " << count << " jobs";
    // Nothing half-done is left: no draft, no commit record.
    for (const auto &e : fs::directory_iterator(Out()))
        EXPECT_NE(e.path().extension(), ".sf_") << e.path();
    for (const fs::path &folder : {Drop(), Intake()})
        for (const auto &e : fs::directory_iterator(folder))
            EXPECT_NE(e.path().extension(), ".cmt") << e.path();
    for (const fs::path &folder : {Drop(), Intake(), Intake() / "Ignored"})
        if (fs::exists(folder))
            for (const auto &e : fs::directory_iterator(folder))
                if (e.is_regular_file() && (folder == Intake() / "Ignored" || e.path().extension() == ".bad"))
                    note(FileBytes(e.path()));
    for (int k = 0; k < kMails; ++k) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "mail-%02d", k);
        EXPECT_TRUE(found.count(subject)) << subject << " was lost";
    }
}

}  // namespace
