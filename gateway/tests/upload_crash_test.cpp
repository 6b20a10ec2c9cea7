// The upload thread under SIGKILL: a child process runs the upload passes
// over a run of result jobs, sending them to the test SMTP server on
// loopback, and is killed at random points of the run (each time once the
// server has accepted some more messages); a last child sends the rest.
// Every job arrives, and a kill sends at most one message again: the one in
// flight, accepted by the server before its job was removed; every message,
// first or again, carries the job's attachment. After a clean restart
// nothing of a sent job is left in the in folder: no storage without its
// job, no set-aside storage.
#include "gateway/upload_thread.h"

#include "gateway/sent_storages.h"

#include "gateway/utilities.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/testing/child_process.h"
#include "platform/serverdb/veltdb.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"
#include "tests/mailclient/mail_servers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <poll.h>
#include <random>
#include <sys/wait.h>


namespace fs = std::filesystem;

namespace {

constexpr int kJobs = 60;
constexpr int kKills = 6;

fs::path In() { return fs::path(getenv("VELT_PROGRAM_DIR")) / "in"; }

// JobsLeft - result jobs still to be sent (in the in or undeliverable folder).
size_t JobsLeft()
{
    size_t n = 0;
    std::error_code ec;
    for (const fs::path &folder : {In(), In() / "undeliverable"})
        for (const auto &e : fs::directory_iterator(folder, ec))
            n += e.path().extension() == ".sfm";
    return n;
}

// Accepted - how many messages the server has accepted so far (it records
// each one before it answers the final dot).
size_t Accepted(const fs::path &out, size_t known)
{
    char name[32];
    for (;; ++known) {
        std::snprintf(name, sizeof name, "msg-%04zu.eml", known + 1);
        if (!fs::exists(out / name))
            return known;
    }
}

pid_t StartChild() { return velt::testing::SpawnDisabledTest("UploadCrashChild.DISABLED_RunPasses"); }

// AttachmentOf - the name of the file attached to job "job-NN".
std::string AttachmentOf(const std::string &subject)
{
    return "page-" + subject.substr(std::min<size_t>(4, subject.size())) + ".txt";
}

// WriteJob - a committed result job "job-NN" with a body file and an
// attachment "page-NN.txt".
void WriteJob(const fs::path &scratch, int k)
{
    char subject[32], name[64];
    std::snprintf(subject, sizeof subject, "job-%02d", k);
    std::snprintf(name, sizeof name, "%032d.sfm", k);
    fs::path page = scratch / AttachmentOf(subject);
    mailtest::WriteFile(page, std::string("the fax of ") + subject + "\n");
    fs::path body = scratch / "body.txt";
    mailtest::WriteFile(body, std::string("\xFF\xFE" "R\0e\0s\0u\0l\0t\0", 14));
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Create((In() / name).c_str()));
    job.SetSender(u"Fax");
    job.SetSubject(velt::charset::Utf8ToUtf16(subject).c_str());
    job.SetReportFlags(0x100);
    job.SetReportType(1);
    personalinfo_s info{};
    job.SetSenderInfo(&info);
    personalinfo_s to{};
    ASSERT_TRUE(job.RecipAdd(u"alice@example.com", &to));
    ASSERT_TRUE(job.SetBodyFile(body.c_str()));
    ASSERT_EQ(job.AddAttachment(page.c_str()), 0);
    ASSERT_EQ(job.Close(), S_OK);
}

std::string SubjectOf(const std::string &message)
{
    size_t at = message.find("\r\nSubject: ");
    if (at == std::string::npos)
        return "";
    at += 11;
    return message.substr(at, message.find("\r\n", at) - at);
}

// The child: the upload passes until no job is left, then a clean end.
TEST(UploadCrashChild, DISABLED_RunPasses)
{
    velt::serverdb::RegisterServer();
    CMtaConfig config;
    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.Load(nullptr));
    ASSERT_TRUE(velt::platform::RegisterSharedFolder(In().string()));
    CStatusInterface status;
    CUtilities utilities;
    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    while (JobsLeft() > 0)
        thread.DoWork();
    thread.EndWork();
}

TEST(UploadCrash, AKillSendsAtMostTheMessageInFlightAgain)
{
    // The server first: its own folders are set aside for the test's.
    mailtest::SmtpServer server;
    velt::testing::TempEnv env;
    setenv("VELT_PROGRAM_DIR", env.program().c_str(), 1);
    setenv("VELT_MACHINE_ROOT", env.machine().c_str(), 1);
    velt::serverdb::RegisterServer();
    {
        CMtaConfig config;   // the settings the children read
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        config.SetSmtpServer("127.0.0.1");
        config.SetDomainFax("fax.example");
        config.SetDomainSMS("sms.example");
        config.m_smtpPort = server.port();
        ASSERT_TRUE(config.Save(nullptr));
    }
    fs::create_directories(In());
    fs::create_directories(env.root() / "scratch");
    for (int k = 0; k < kJobs; ++k)
        WriteJob(env.root() / "scratch", k);

    // Kill rounds: each child is killed once the server has accepted a
    // random number of messages more; a child that finishes ends them.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> more(1, kJobs / (kKills + 1));
    std::vector<size_t> killedAt;   // messages accepted when each kill had landed
    size_t accepted = 0;
    for (int round = 0; round < kKills && JobsLeft() > 0; ++round) {
        const size_t target = accepted + size_t(more(rng));
        pid_t child = StartChild();
        ASSERT_GT(child, 0);
        int status = 0;
        bool ended = false;
        while (!ended && (accepted = Accepted(server.out(), accepted)) < target)
            ended = waitpid(child, &status, WNOHANG) == child || (poll(nullptr, 0, 1), false);
        if (ended) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        accepted = Accepted(server.out(), accepted);
        killedAt.push_back(accepted);
    }
    EXPECT_GE(killedAt.size(), 3u);
    pid_t last = StartChild();
    ASSERT_GT(last, 0);
    int status = 0;
    waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(JobsLeft(), 0u);

    // A clean restart: nothing of a sent job is left in the in folder.
    last = StartChild();
    ASSERT_GT(last, 0);
    waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(In())) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(kSentStoragePrefix) ||
            (e.path().extension() == ".d" && !fs::exists(fs::path(e.path()).replace_extension(".sfm"))))
            left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "left of sent jobs in in";

    // Every job arrived; what came again after a kill was sent before it.
    std::vector<std::string> subjects;
    for (const auto &m : server.Messages()) {
        subjects.push_back(SubjectOf(m.data));
        EXPECT_NE(m.data.find(AttachmentOf(subjects.back())), std::string::npos)
            << subjects.back() << " (message " << subjects.size() << ") was sent without its attachment";
    }
    std::map<std::string, int> copies;
    for (const auto &s : subjects)
        ++copies[s];
    for (int k = 0; k < kJobs; ++k) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "job-%02d", k);
        EXPECT_GE(copies[subject], 1) << subject << " was lost";
    }
    killedAt.push_back(subjects.size());
    for (size_t i = 0; i + 1 < killedAt.size(); ++i) {
        std::set<std::string> before(subjects.begin(), subjects.begin() + long(killedAt[i]));
        std::vector<std::string> again;
        for (size_t at = killedAt[i]; at < killedAt[i + 1]; ++at)
            if (before.count(subjects[at]))
                again.push_back(subjects[at]);
        EXPECT_LE(again.size(), 1u) << "kill " << i + 1 << " (after " << killedAt[i] << " messages) sent "
                                    << again.size() << " again, first " << again[0];
    }
}

}  // namespace
