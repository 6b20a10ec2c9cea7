// Tests of the upload thread against the aiosmtpd test server on loopback:
// result jobs in a private in folder are built, queued, sent and discarded;
// refusals, a server that is down and a connection cut during DATA keep
// every job (in the undeliverable folder) and the retry pass sends it; a
// stop in the middle of a run loses nothing; nothing unsafe reaches the
// envelope; ready-made queued files and the queue folder's leftovers.
// Passes run on the test's thread (DoWork called directly), so each step
// is finished when the call returns; the builder thread of each job run
// works beside it.
#include "gateway/upload_thread.h"
#include "gateway/job_names.h"

#include "gateway/tests/pass_counting_thread.h"
#include "gateway/utilities.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/foreign_lock.h"
#include "platform/files/entry_names.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/io_faults.h"
#include "platform/testing/no_descriptors.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "tests/mailclient/mail_servers.h"
#include "tests/mailclient/scripted_server.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <fcntl.h>
#include <sys/resource.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using mailtest::ReadFile;
using mailtest::SmtpServer;
using mailtest::WriteFile;
using velt::charset::Utf8ToUtf16;

using velt::testing::Count;

namespace {

// QuietStatus - status-log lines counted, not written: lines of text, and
// the "Upload failed" lines (string resource 4097).
struct QuietStatus : CStatusInterface {
    std::atomic<int> logged{0};
    std::atomic<int> uploadFailed{0};
    void Log(const char *, ...) override { ++logged; }
    void LogMessage(UINT msg, const char *) override { uploadFailed += msg == 4097; }
};

// RecordingUtilities - the real utilities, with the "smtpin" lines kept.
struct RecordingUtilities : CUtilities {
    std::vector<std::string> smtpLog;
    void WriteSmtpLog(int direction, const char16_t *sender, const char16_t *recipients, const char16_t *subject,
                      const char16_t *status) override
    {
        smtpLog.push_back(std::to_string(direction) + "|" + velt::charset::Utf16ToUtf8(sender) + "|" +
                          velt::charset::Utf16ToUtf8(recipients) + "|" + velt::charset::Utf16ToUtf8(subject) + "|" +
                          velt::charset::Utf16ToUtf8(status));
    }
};

// CopyingThread - keeps a copy of each queued file as it goes to the server.
class CopyingThread : public CUploadThread {
public:
    CopyingThread(CMtaConfig *config, IUtilities *utilities, IStatusInterface *status, fs::path queue)
        : CUploadThread(config, utilities, status), queue_(std::move(queue))
    {
    }
    std::vector<std::string> copies;
    void OnProcessingQueuedFile(const char *name) override
    {
        copies.push_back(ReadFile(queue_ / name));
        CUploadThread::OnProcessingQueuedFile(name);
    }

private:
    fs::path queue_;
};

// StoppingThread - a thread whose stop is requested after `sentBeforeStop`
// results arrived, as a service stop would in the middle of a run.
class StoppingThread : public CUploadThread {
public:
    using CUploadThread::CUploadThread;
    int sentBeforeStop = -1;
    std::atomic<int> results{0};  // read by the builder thread too
    BOOL IsStopRequested() override { return sentBeforeStop >= 0 && results >= sentBeforeStop; }
    void OnQueuedFileDone(const char *name, BYTE failed) override
    {
        CUploadThread::OnQueuedFileDone(name, failed);
        ++results;
    }
};

// JobSpec - one result job as the fax server writes it.
struct JobSpec {
    std::u16string sender = u"Fax";           // GetSender: display name
    std::u16string subject = u"Fax sent";
    std::vector<std::u16string> recipients = {u"alice@example.com"};
    std::string senderNumber = "+44 (20) 1234,567";
    std::string body = "Your fax was sent.\r\n.hidden line\r\n";
    std::vector<std::pair<std::string, std::string>> attachments;  // name, bytes
    DWORD reportFlags = 0x100;
    DWORD reportType = 1;
    LONG customLong = 0;
    bool hasBody = true;
};

class UploadThreadTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    CMtaConfig config;
    RecordingUtilities utilities;
    QuietStatus status;
    int jobs = 0;

    void SetUp() override
    {
        velt::serverdb::RegisterServer();
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        config.SetSmtpServer("127.0.0.1");
        config.SetDomainFax("fax.example");
        config.SetDomainSMS("sms.example");
        ASSERT_TRUE(config.Save(nullptr));
        fs::create_directories(In());
        // As the service does: every step below the in folder is taken from
        // its held descriptor.
        ASSERT_TRUE(velt::platform::RegisterSharedFolder(In().string()));
    }

    void TearDown() override { velt::platform::ForgetSharedFolders(); }

    fs::path In() const { return env.program() / "in"; }
    fs::path Undeliverable() const { return In() / "undeliverable"; }

    // UsePort - the server's port (and flags) in the settings. A test server
    // points the program and machine folders at its own: they come back here.
    void UsePort(int port, LONG flags = 0, const char *user = nullptr)
    {
        setenv("VELT_PROGRAM_DIR", env.program().c_str(), 1);
        setenv("VELT_MACHINE_ROOT", env.machine().c_str(), 1);
        config.m_smtpPort = port;
        config.m_smtpSecured = (flags & 0x20010000) != 0;
        config.m_smtpStartTls = (flags & 0x20000000) != 0;
        config.m_smtpSecureAuto = (flags & 0x10000) != 0;
        config.m_smtpAuthRequired = (flags & 0x20000) != 0;
        config.m_smtpAuthMechanism = (flags & 0x40000) ? kSmtpAuthCramMd5 : kSmtpAuthUserPassword;
        config.SetSmtpAccount(user ? "user" : "");
        config.SetSmtpPassword(user ? user : "");
        ASSERT_TRUE(config.Save(nullptr));
    }

    // WriteJob - a committed result job in `folder` (the in folder by default).
    fs::path WriteJob(const JobSpec &spec, fs::path folder = {}, const std::string &given = "")
    {
        if (folder.empty())
            folder = In();
        char name[64];
        snprintf(name, sizeof name, "%032d.sfm", ++jobs);
        fs::path path = folder / (given.empty() ? std::string(name) : given);
        fs::path scratch = env.root() / ("scratch" + std::to_string(jobs));
        fs::create_directories(scratch);
        std::u16string body16 = Utf8ToUtf16(spec.body);
        std::string bodyBytes = "\xFF\xFE";
        for (char16_t c : body16)
            bodyBytes += char(c & 0xFF), bodyBytes += char(c >> 8);
        WriteFile(scratch / "body.txt", bodyBytes);

        CFaxFrmtMessage job;
        EXPECT_TRUE(job.Create(path.c_str()));
        job.SetSender(spec.sender.c_str());
        job.SetSubject(spec.subject.c_str());
        job.SetReportFlags(spec.reportFlags);
        job.SetReportType(spec.reportType);
        job.SetCustomLong(spec.customLong);
        personalinfo_s info{};
        snprintf(info.szFaxNumber, sizeof info.szFaxNumber, "%s", spec.senderNumber.c_str());
        job.SetSenderInfo(&info);
        for (const auto &r : spec.recipients) {
            personalinfo_s to{};
            EXPECT_TRUE(job.RecipAdd(r.c_str(), &to));
        }
        if (spec.hasBody) {
            EXPECT_TRUE(job.SetBodyFile((scratch / "body.txt").c_str()));
        }
        for (const auto &a : spec.attachments) {
            WriteFile(scratch / a.first, a.second);
            EXPECT_GE(job.AddAttachment((scratch / a.first).c_str()), 0);
        }
        EXPECT_EQ(job.Close(), S_OK);
        return path;
    }

    // RunPasses - a new upload thread started and run for `passes` passes
    // (the second pass is the first retry pass).
    void RunPasses(int passes)
    {
        CUploadThread thread(&config, &utilities, &status);
        ASSERT_TRUE(thread.StartWork());
        for (int i = 0; i < passes; ++i)
            thread.DoWork();
    }

    static std::vector<std::string> Names(const fs::path &folder, const std::string &extension)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file() && e.path().extension() == extension)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Header - the value of a header line of a received message ("" when none).
    static std::string Header(const std::string &message, const std::string &name)
    {
        boost::smatch m;
        boost::regex re("(^|\r\n)" + name + ": ([^\r\n]*)", boost::regex::icase);
        return boost::regex_search(message, m, re) ? m[2].str() : "";
    }
};

// Result jobs are sent once each and discarded; the in folder is empty
// afterwards, every mail carries the result headers, dots arrive unstuffed
// once, and each job gives one "smtpin" success line.
TEST_F(UploadThreadTest, ResultJobsAreSentOnceAndDiscarded)
{
    SmtpServer server;
    UsePort(server.port());
    JobSpec fax;
    JobSpec sms;
    sms.sender = u"SMS gateway";
    sms.reportFlags = 0;
    sms.subject = u"SMS sent";
    JobSpec attached;
    attached.attachments = {{"page.tif", std::string(5000, 'T')}};
    WriteJob(fax);
    WriteJob(sms);
    WriteJob(attached);

    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();

    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    EXPECT_TRUE(Names(In() / "emailqueue", ".queued").empty());
    EXPECT_TRUE(fs::is_directory(Undeliverable()));
    EXPECT_EQ(Header(messages[0].data, "X-Velt-Quorvel"), "FAX");
    EXPECT_EQ(Header(messages[1].data, "X-Velt-Quorvel"), "SMS");
    EXPECT_EQ(Header(messages[0].data, "Precedence"), "bulk");
    EXPECT_EQ(Header(messages[0].data, "Errors-To"), "errors@fax.example");
    EXPECT_EQ(Header(messages[0].data, "Subject"), "Fax sent");
    EXPECT_EQ(messages[0].envelope, "MAIL FROM:<\"+44 (20) 1234.567\"@fax.example>\nRCPT TO:<alice@example.com>\n");
    EXPECT_NE(messages[0].data.find("\r\n.hidden line"), std::string::npos);
    EXPECT_EQ(messages[0].data.find("..hidden"), std::string::npos);
    EXPECT_NE(messages[2].data.find("page.tif"), std::string::npos);
    ASSERT_EQ(utilities.smtpLog.size(), 3u);
    for (const auto &line : utilities.smtpLog)
        EXPECT_NE(line.find("|Success - Message uploaded."), std::string::npos) << line;

    // A second pass finds nothing more to send.
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 3u);
}

// The sender address by the configured rules: From and MAIL FROM.
TEST_F(UploadThreadTest, SenderAddressRules)
{
    struct Case {
        const char *name;
        LONG installMode, noQuoted;
        const char *number;
        std::u16string jobSender;
        DWORD reportType;
        const char *serverSender, *mailbox, *pop3Server;
        std::string from, mailFrom;
    } cases[] = {
        {"number quoted", 0, 0, "+44 (20) 1234,567", u"Fax", 1, "", "", "",
         "\"Fax\" <\"+44 (20) 1234.567\"@fax.example>", "MAIL FROM:<\"+44 (20) 1234.567\"@fax.example>\r\n"},
        {"number bare", 0, 1, "+44 (20) 1234,567", u"Fax", 1, "", "", "", "\"Fax\" <44201234567@fax.example>",
         "MAIL FROM:<44201234567@fax.example>\r\n"},
        {"sms without number", 0, 0, "", u"sms gateway", 1, "", "", "", "\"sms gateway\" <sms@sms.example>",
         "MAIL FROM:<sms@sms.example>\r\n"},
        {"summary without number", 0, 0, "", u"Reports", 9, "", "", "", "\"Reports\" <reports@fax.example>",
         "MAIL FROM:<reports@fax.example>\r\n"},
        {"server sender", 3, 0, "123", u"Fax", 1, "mta@corp.example", "box", "pop.example",
         "\"Fax\" <mta@corp.example>", "MAIL FROM:<mta@corp.example>\r\n"},
        {"two at signs: mailbox", 3, 0, "123", u"Fax", 1, "a@b@c", "box", "pop.example",
         "\"Fax\" <box@pop.example>", "MAIL FROM:<box@pop.example>\r\n"},
        {"nothing configured", 3, 0, "123", u"Fax", 1, "", "", "", "fax@fax.quorvel", "MAIL FROM:<fax@fax.quorvel>\r\n"},
        {"nothing configured, SMS", 3, 0, "123", u"SMS gateway", 1, "", "", "", "sms@sms.quorvel",
         "MAIL FROM:<sms@sms.quorvel>\r\n"},
        {"nothing configured, summary", 3, 0, "123", u"Reports", 9, "", "", "", "reports@fax.quorvel",
         "MAIL FROM:<reports@fax.quorvel>\r\n"},
        {"display name with controls", 0, 0, "5", u"Fa\r\nx<evil>", 1, "", "", "", "\"Faxevil\" <\"5\"@fax.example>",
         "MAIL FROM:<\"5\"@fax.example>\r\n"},
    };
    CUploadThread thread(&config, &utilities, &status);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config.m_installMode = c.installMode;
        config.m_noQuotedAddressSpec = c.noQuoted;
        config.SetServerSender(c.serverSender);
        config.SetPop3Mailbox(c.mailbox);
        config.SetPop3Server(c.pop3Server);
        JobSpec spec;
        spec.senderNumber = c.number;
        spec.sender = c.jobSender;
        spec.reportType = c.reportType;
        fs::path path = WriteJob(spec);
        CFaxFrmtMessage job;
        ASSERT_TRUE(job.Open(path.c_str()));
        std::u16string text, address;
        std::string envelope;
        thread.ConstructSenderAddress(&job, text);
        thread.GetSenderAddress(&job, text, address, envelope);
        EXPECT_EQ(velt::charset::Utf16ToUtf8(address), c.from);
        EXPECT_EQ(envelope, c.mailFrom);
    }
}

// A refused message moves its job to the undeliverable folder under an "mta"
// name; the retry pass (the second pass) sends it from there and discards it.
// The tagged attachment is staged by copy, so the retried mail still has it.
TEST_F(UploadThreadTest, RefusedJobWaitsInUndeliverableAndTheRetrySendsIt)
{
    JobSpec spec;
    spec.attachments = {{std::string("report.pdf") + kStagingTag, "%PDF-1.4 staged"}};
    {
        SmtpServer refusing({"--refuse", "alice@example.com=550"});
        UsePort(refusing.port());
        WriteJob(spec);
        RunPasses(1);
        EXPECT_TRUE(refusing.Messages().empty());
        EXPECT_TRUE(Names(In(), ".sfm").empty());
        auto waiting = Names(Undeliverable(), ".sfm");
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_TRUE(boost::regex_match(waiting[0], boost::regex("mta[0-9A-F]{32}\\.sfm")));
        ASSERT_EQ(utilities.smtpLog.size(), 1u);
        EXPECT_NE(utilities.smtpLog[0].find("Failed - 550"), std::string::npos) << utilities.smtpLog[0];
    }
    SmtpServer server;
    UsePort(server.port());
    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();   // first pass: the in folder, empty
    EXPECT_TRUE(server.Messages().empty());
    thread.DoWork();   // second pass: the retry
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].data.find("filename=\"report.pdf\""), std::string::npos);
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    EXPECT_FALSE(fs::exists(Undeliverable() / "staging"));
}

// A kill between the two steps of a move into undeliverable (the storage
// moved, the job file not yet) leaves the job in the in folder without its
// files. The next move of that job goes to the same name, so job and storage
// are one again and the retry sends the mail whole.
TEST_F(UploadThreadTest, AMoveIntoUndeliverableCutByAKillIsJoinedByTheNextMove)
{
    JobSpec spec;
    spec.attachments = {{"report.pdf", "%PDF-1.4 cut"}};
    {
        SmtpServer refusing({"--refuse", "alice@example.com=550"});
        UsePort(refusing.port());
        const fs::path job = WriteJob(spec);
        // The state a kill leaves after the storage's rename.
        fs::create_directories(Undeliverable());
        fs::permissions(Undeliverable(), fs::perms(0700));
        const std::string settled = SettledJobName(job.string(), "mta");
        fs::rename(job.parent_path() / (job.stem().string() + ".d"),
                   Undeliverable() / (settled.substr(0, settled.size() - 4) + ".d"));
        RunPasses(3);
        EXPECT_TRUE(refusing.Messages().empty());
        EXPECT_TRUE(Names(In(), ".sfm").empty());
        EXPECT_EQ(Names(Undeliverable(), ".sfm"), std::vector<std::string>{settled});
    }
    SmtpServer server;
    UsePort(server.port());
    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();   // first pass: the in folder, empty
    thread.DoWork();   // second pass: the retry
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].data.find("filename=\"report.pdf\""), std::string::npos);
    EXPECT_NE(messages[0].data.find("Your fax was sent."), std::string::npos);
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
}

// A copy left in the job's staging folder by a build that ended half-way
// (a crash) neither fails the next build nor goes out instead of the job's
// file: the attachment is sent under its untagged name with the job's bytes.
TEST_F(UploadThreadTest, AStagedCopyLeftByACrashIsReplaced)
{
    JobSpec spec;
    spec.attachments = {{std::string("report.pdf") + kStagingTag, "%PDF-1.4 the job's own"}};
    SmtpServer server;
    UsePort(server.port());
    fs::path job = WriteJob(spec);
    fs::path left = In() / "staging" / job.stem() / "report.pdf";
    fs::create_directories(left.parent_path());
    WriteFile(left, "stale copy of a crashed build");
    RunPasses(1);
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].data.find("filename=\"report.pdf\""), std::string::npos) << messages[0].data;
    EXPECT_EQ(messages[0].data.find(kStagingTag), std::string::npos);
    EXPECT_FALSE(fs::exists(In() / "staging"));

    // A staging folder that is a link to elsewhere is never cleared through.
    fs::path elsewhere = env.root() / "elsewhere";
    fs::path second = WriteJob(spec);
    fs::create_directories(elsewhere / second.stem());
    WriteFile(elsewhere / second.stem() / "keep.txt", "not the MTA's");
    fs::create_directory_symlink(elsewhere, In() / "staging");
    RunPasses(1);
    EXPECT_EQ(server.Messages().size(), 2u);
    EXPECT_TRUE(fs::exists(elsewhere / second.stem() / "keep.txt"));
}

// What a cut build left in the staging folders (of the in folder and of the
// undeliverable folder) is removed at start, whether or not its job is still
// there; a staging folder that links elsewhere is not cleared through: it is
// set aside as it is.
TEST_F(UploadThreadTest, StagingLeftOversAreRemovedAtStart)
{
    const fs::path undeliverable = In() / "undeliverable";
    for (const fs::path &left : {In() / "staging" / "gone" / "report.pdf",
                                 undeliverable / "staging" / "mtaA1B2C3D4" / "scan.tif"}) {
        fs::create_directories(left.parent_path());
        WriteFile(left, "copy of a cut build");
    }
    RunPasses(0);
    EXPECT_FALSE(fs::exists(In() / "staging"));
    EXPECT_FALSE(fs::exists(undeliverable / "staging"));
    EXPECT_TRUE(fs::is_directory(undeliverable));

    fs::path elsewhere = env.root() / "elsewhere";
    fs::create_directories(elsewhere / "gone");
    WriteFile(elsewhere / "gone" / "keep.txt", "not the MTA's");
    fs::create_directory_symlink(elsewhere, In() / "staging");
    RunPasses(0);
    EXPECT_TRUE(fs::is_symlink(In() / "staging.bad"));
    EXPECT_TRUE(fs::exists(elsewhere / "gone" / "keep.txt"));
}

// A server that is down moves every job to the undeliverable folder; once it
// is back the retry pass sends them all. A cut during DATA keeps the job too.
TEST_F(UploadThreadTest, ServerDownOrCutKeepsEveryJobForTheRetry)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool down;
    } cases[] = {
        {"server down", {}, true},
        {"cut during DATA", {"--cut-data", "hidden line"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(In());
        fs::create_directories(In());
        for (int i = 0; i < 3; ++i)
            WriteJob(JobSpec{});
        {
            std::unique_ptr<SmtpServer> first;
            mailtest::ClosedPort closed;
            if (c.down)
                UsePort(closed.port());
            else
                first = std::make_unique<SmtpServer>(c.options), UsePort(first->port());
            RunPasses(1);
            EXPECT_TRUE(Names(In(), ".sfm").empty());
            EXPECT_EQ(Names(Undeliverable(), ".sfm").size(), 3u);
        }
        SmtpServer server;
        UsePort(server.port());
        RunPasses(2);
        EXPECT_EQ(server.Messages().size(), 3u);
        EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    }
}

// A server that stays down through several passes (the in folder, a retry
// of the undeliverable folder, the in folder again, each with a new job) is
// told of once in the service and the status log, and once when a run gets
// through again; then the new job is sent.
TEST_F(UploadThreadTest, AServerOutageIsToldOfOnceWhenItStartsAndOnceWhenItEnds)
{
    fs::remove(env.program() / "logs" / "zqmta.csv");
    OpenServiceLog();
    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    {
        mailtest::ClosedPort closed;
        UsePort(closed.port());
        for (int pass = 0; pass < 3; ++pass) {
            WriteJob(JobSpec{});
            thread.DoWork();
        }
    }
    EXPECT_EQ(Names(Undeliverable(), ".sfm").size(), 3u);
    const int statusLines = status.uploadFailed;
    SmtpServer server;
    UsePort(server.port());
    WriteJob(JobSpec{});
    thread.DoWork();
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 1u);
    CloseServiceLog();
    std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(Count(log, "irreversible error processing emails queue"), 1u) << log;
    EXPECT_EQ(Count(log, "the SMTP server takes mail again"), 1u) << log;
    EXPECT_EQ(statusLines, 1) << "status-log lines while the server was down";
}

// A connection cut during one message of a run: the messages before it are
// not sent again when the run reconnects for the ones after it; the cut one
// waits in the undeliverable folder.
TEST_F(UploadThreadTest, ACutInTheMiddleSendsEveryOtherMessageOnce)
{
    SmtpServer server({"--cut-data", "CUT HERE"});
    UsePort(server.port());
    for (int i = 0; i < 6; ++i) {
        JobSpec spec;
        spec.subject = u"job " + Utf8ToUtf16(std::to_string(i));
        if (i == 2)
            spec.body = "CUT HERE\r\n";
        WriteJob(spec);
    }
    RunPasses(1);

    std::vector<std::string> subjects;
    for (const auto &m : server.Messages())
        subjects.push_back(Header(m.data, "Subject"));
    EXPECT_EQ(subjects, (std::vector<std::string>{"job 0", "job 1", "job 3", "job 4", "job 5"}));
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    EXPECT_EQ(Names(Undeliverable(), ".sfm").size(), 1u);
    EXPECT_TRUE(fs::is_empty(In() / "emailqueue"));
}

// A stop in the middle of a run leaves the unsent jobs in the in folder; the
// next run sends them; no job is lost and none is sent twice.
TEST_F(UploadThreadTest, StopInTheMiddleLosesNothing)
{
    SmtpServer server;
    UsePort(server.port());
    for (int i = 0; i < 4; ++i)
        WriteJob(JobSpec{});
    {
        StoppingThread thread(&config, &utilities, &status);
        thread.sentBeforeStop = 1;
        ASSERT_TRUE(thread.StartWork());
        thread.DoWork();
        // The file in progress when the stop came may still go out; every
        // job is either sent and discarded or still in the in folder.
        size_t sent = server.Messages().size();
        EXPECT_GE(sent, 1u);
        EXPECT_LE(sent, 2u);
        EXPECT_EQ(Names(In(), ".sfm").size(), 4u - sent);
        EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    }
    RunPasses(1);
    EXPECT_EQ(server.Messages().size(), 4u);
    EXPECT_TRUE(Names(In(), ".sfm").empty());
}

// A stop while the server keeps the thread waiting - for its greeting, for
// room to write the rest of a large message, for its answer to the data -
// ends the running thread within 5 s (measured; the test waits on the
// thread's end). The message in flight counts as not sent: its job stays
// whole in the in folder, neither set aside as sent nor moved to the
// undeliverable folder, and the next run sends it, with its files, once.
TEST_F(UploadThreadTest, AStopEndsTheWaitForAHungServerAndKeepsTheMailInFlight)
{
    using Peer = mailtest::ScriptedServer::Peer;
    constexpr int kHang = 10 * 60 * 1000;  // longer than the sender's time-out
    auto upToData = [](Peer &p) {
        p.Send("220 hung.example ready\r\n");
        p.ExpectLine("EHLO");
        p.Send("250 hung.example\r\n");
        mailtest::ScriptedServer::AcceptEnvelope(p);
    };
    struct Case {
        const char *name;
        size_t attachment;  // bytes; a large one fills the socket's buffers
        mailtest::ScriptedServer::Script script;
    } cases[] = {
        {"no greeting", 0, [](Peer &p) { p.Mark("hung"); p.Pause(kHang); }},
        {"the data not read", 8 << 20,
         [&](Peer &p) {
             upToData(p);
             p.ReadSome();
             p.Mark("hung");
             p.Pause(kHang);
         }},
        {"no answer to the data", 3000,
         [&](Peer &p) {
             upToData(p);
             p.ReadUntil("\r\n.\r\n");
             p.Mark("hung");
             p.Pause(kHang);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(In());
        fs::create_directories(In());
        JobSpec spec;
        if (c.attachment)
            spec.attachments = {{"page.tif", std::string(c.attachment, 'P')}};
        WriteJob(spec);
        {
            mailtest::ScriptedServer hung(c.script);
            UsePort(hung.port());
            CUploadThread thread(&config, &utilities, &status);
            ASSERT_TRUE(thread.Create(0, nullptr, -1));
            thread.Resume();
            ASSERT_TRUE(hung.WaitMark("hung"));
            auto asked = std::chrono::steady_clock::now();
            thread.Stop(TRUE);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
            thread.Close();
        }
        EXPECT_EQ(Names(In(), ".sfm").size(), 1u);
        EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
        for (const auto &e : fs::directory_iterator(In()))
            EXPECT_NE(e.path().filename().string().rfind("mtasent.", 0), 0u) << e.path();

        SmtpServer server;
        UsePort(server.port());
        RunPasses(1);
        auto messages = server.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_GT(messages[0].data.size(), c.attachment);
        EXPECT_TRUE(Names(In(), ".sfm").empty());
    }
}

// A kill right after the server accepted a message: before the next message
// goes out, that message's job is in the run's sent record (the script reads
// the record while it holds the next message unanswered). A run that finds
// such a record left behind discards the jobs it names, unsent, with their
// files, as long as each is still the file that was sent; a job the record
// does not name as it is now is sent.
TEST_F(UploadThreadTest, TheSentRecordKeepsAKillFromSendingAnAcceptedJobAgain)
{
    using Peer = mailtest::ScriptedServer::Peer;
    constexpr int kHang = 10 * 60 * 1000;
    const fs::path first = WriteJob(JobSpec{}), second = WriteJob(JobSpec{});
    const fs::path record = In() / "emailqueue" / kSentRecord;
    auto identity = [](const fs::path &path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return std::to_string(st.st_ino) + " " +
               std::to_string(static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull + st.st_ctim.tv_nsec);
    };
    const std::string firstIdentity = identity(first);
    auto message = [](Peer &p) {
        mailtest::ScriptedServer::AcceptEnvelope(p);
        p.ReadUntil("\r\n.\r\n");
    };
    std::string seen;   // the record while the second message waits for its answer
    {
        mailtest::ScriptedServer server([&](Peer &p) {
            p.Send("220 ready\r\n");
            p.ExpectLine("EHLO");
            p.Send("250 example\r\n");
            message(p);
            p.Send("250 queued\r\n");
            message(p);
            seen = ReadFile(record);
            p.Mark("held");
            p.Pause(kHang);
        });
        UsePort(server.port());
        CUploadThread thread(&config, &utilities, &status);
        ASSERT_TRUE(thread.Create(0, nullptr, -1));
        thread.Resume();
        ASSERT_TRUE(server.WaitMark("held"));
        thread.Stop(TRUE);
        thread.Close();
    }
    const size_t space = seen.find(' ', seen.find(' ') + 1);
    ASSERT_NE(space, std::string::npos) << seen;
    EXPECT_EQ(seen.substr(0, space), firstIdentity);
    EXPECT_EQ(seen.substr(space + 1, seen.size() - space - 2), first.filename().string());   // a name in `in`
    EXPECT_EQ(seen.back(), '\n');
    // The stop ended the run: the first job discarded, the one in flight
    // kept whole, the record gone.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(fs::path(first).replace_extension(".d")));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_FALSE(fs::exists(record));

    // What a kill after the second message was accepted would leave: the
    // record naming it (here as a record of an earlier version did, by
    // path). A third job of a name the record gives another file's identity
    // is no recorded job.
    const fs::path third = WriteJob(JobSpec{});
    WriteFile(record, identity(second) + " " + second.string() + "\n" + firstIdentity + " " +
                          third.filename().string() + "\n");
    SmtpServer server;
    UsePort(server.port());
    RunPasses(1);
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(fs::path(second).replace_extension(".d")));
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    EXPECT_FALSE(fs::exists(record));
    for (const auto &e : fs::directory_iterator(In()))
        EXPECT_NE(e.path().filename().string().rfind("mtasent.", 0), 0u) << e.path();
}

// IdentityLine - a sent record's line naming the job at `path` as it is now
// (what a kill after its message was accepted leaves).
std::string IdentityLine(const fs::path &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_ino) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull + st.st_ctim.tv_nsec) +
           " " + path.filename().string() + "\n";
}

// Immutable - the folder's entries can (not) be changed, even by root:
// what a folder that refuses every change looks like to the discarder.
bool Immutable(const fs::path &folder, bool on)
{
    return std::system(("chattr " + std::string(on ? "+i " : "-i ") + folder.string() + " 2>/dev/null").c_str()) == 0;
}

// A recorded sent job (as a kill leaves it) whose folder refuses to let it
// be taken apart is not sent, neither by that run nor after a restart, nor
// is a job sent while the folder refuses (it stays recorded too); once the
// folder lets them go, each is taken apart, unsent, and the record goes.
TEST_F(UploadThreadTest, ARecordedJobThatCannotBeTakenApartIsNeverSentAgain)
{
    SmtpServer server;
    UsePort(server.port());
    const fs::path first = WriteJob(JobSpec{}), second = WriteJob(JobSpec{});
    const fs::path record = In() / "emailqueue" / kSentRecord;
    for (const char *folder : {"emailqueue", "undeliverable", "unprocessed", "staging"})
        fs::create_directories(In() / folder);
    WriteFile(record, IdentityLine(first) + IdentityLine(second));
    JobSpec fresh;
    fresh.subject = u"sent while the folder refuses";
    const fs::path third = WriteJob(fresh);
    if (!Immutable(In(), true))
        GTEST_SKIP() << "the file system of the temporary folder has no immutable flag";
    struct Release {
        fs::path folder;
        ~Release() { Immutable(folder, false); }
    } release{In()};
    fs::remove(env.program() / "logs" / "zqmta.csv");
    OpenServiceLog();

    RunPasses(1);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(Header(server.Messages()[0].data, "Subject"), "sent while the folder refuses");
    for (const fs::path &job : {first, second, third})
        EXPECT_TRUE(fs::exists(job)) << job;
    RunPasses(3);   // a restart, and retry passes
    EXPECT_EQ(server.Messages().size(), 1u);
    const std::string held = ReadFile(record);
    EXPECT_EQ(held, IdentityLine(first) + IdentityLine(second) + IdentityLine(third));

    ASSERT_TRUE(Immutable(In(), false));
    RunPasses(1);
    CloseServiceLog();
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    EXPECT_FALSE(fs::exists(record));
    for (const auto &e : fs::directory_iterator(In()))
        EXPECT_NE(e.path().filename().string().rfind("mtasent.", 0), 0u) << e.path();
    // Each run that met it told of it once: found recorded (three runs),
    // and kept (the two while the folder refused); the job the first run
    // sent is found kept by the second.
    const std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(Count(log, "[" + first.string() + "] was sent by a run that was cut short"), 3u) << log;
    EXPECT_EQ(Count(log, "[" + first.string() + "] was sent, but cannot be taken apart now"), 2u) << log;
    EXPECT_EQ(Count(log, "[" + third.string() + "] was sent, but cannot be taken apart now"), 1u) << log;
}

// A result job whose content cannot be used, for a reason that lasts (its
// body or an attachment named by an absolute path or one that leaves its
// storage, or no job of ours at all), is set aside once as "<job>.bad",
// with one line in the service log over passes and retry passes, and never
// read again; the job written after them is mailed.
TEST_F(UploadThreadTest, ResultJobsWhoseContentCannotBeUsedAreSetAsideOnce)
{
    SmtpServer server;
    UsePort(server.port());
    auto rewrite = [](const fs::path &job, const char *pattern, const char *with) {
        WriteFile(job, boost::regex_replace(ReadFile(job), boost::regex(pattern), with));
    };
    struct Case {
        const char *what;
        std::function<void(const fs::path &job)> spoil;
    } cases[] = {
        {"body named by an absolute path",
         [&](const fs::path &job) { rewrite(job, "<body file=\"[^\"]*\"", "<body file=\"/etc/passwd\""); }},
        {"body leaving its storage",
         [&](const fs::path &job) { rewrite(job, "<body file=\"[^\"]*\"", "<body file=\"../../victim.txt\""); }},
        {"attachment named by an absolute path",
         [&](const fs::path &job) { rewrite(job, "<attachment file=\"[^\"]*\"", "<attachment file=\"/etc/shadow\""); }},
        {"attachment leaving its storage",
         [&](const fs::path &job) { rewrite(job, "<attachment file=\"[^\"]*\"", "<attachment file=\"a/../../x\""); }},
        {"no job", [&](const fs::path &job) { WriteFile(job, "hello"); }},
        {"a job of an unknown version",
         [&](const fs::path &job) { rewrite(job, "<job version=\"[0-9]+\"", "<job version=\"999\""); }},
        {"a file longer than any job",
         [&](const fs::path &job) { fs::resize_file(job, (16u << 20) + 1); }},
    };
    std::vector<fs::path> spoiled;
    for (const Case &c : cases) {
        JobSpec spec;
        spec.subject = Utf8ToUtf16(c.what);
        spec.attachments = {{"page.tif", "TIFF"}};
        spoiled.push_back(WriteJob(spec));
        const std::string before = ReadFile(spoiled.back());
        c.spoil(spoiled.back());
        ASSERT_NE(ReadFile(spoiled.back()), before) << c.what;
    }
    JobSpec good;
    good.subject = u"written after them";
    WriteJob(good);
    fs::remove(env.program() / "logs" / "zqmta.csv");
    OpenServiceLog();

    RunPasses(3);
    RunPasses(2);
    CloseServiceLog();

    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Header(messages[0].data, "Subject"), "written after them");
    const std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    for (size_t i = 0; i < spoiled.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(fs::exists(spoiled[i]));
        EXPECT_TRUE(fs::exists(spoiled[i].string() + ".bad"));
        EXPECT_EQ(Count(log, "[" + spoiled[i].string() + "] is no result job that can be used"), 1u) << log;
    }
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
}

// A run longer than one discard batch, stopped after more than a batch was
// sent: every sent job is gone with its storage by the end of the pass, every
// other job is still whole; the next pass sends and discards the rest.
TEST_F(UploadThreadTest, ARunOfManyBatchesDiscardsEachSentJobWithItsFiles)
{
    SmtpServer server;
    UsePort(server.port());
    const size_t total = 2 * kDiscardBatch + 7;
    JobSpec attached;
    attached.attachments = {{"page.tif", std::string(3000, 'P')}};
    for (size_t i = 0; i < total; ++i)
        WriteJob(i % 2 ? attached : JobSpec{});
    auto storages = [&] {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(In()))
            n += e.is_directory() && e.path().extension() == ".d";
        return n;
    };
    {
        StoppingThread thread(&config, &utilities, &status);
        thread.sentBeforeStop = int(kDiscardBatch) + 3;
        ASSERT_TRUE(thread.StartWork());
        thread.DoWork();
        size_t sent = server.Messages().size();
        EXPECT_GE(sent, kDiscardBatch + 3);
        EXPECT_LT(sent, total);
        EXPECT_EQ(Names(In(), ".sfm").size(), total - sent);
        EXPECT_EQ(storages(), total - sent);
        for (const std::string &name : Names(In(), ".sfm")) {
            CFaxFrmtMessage job;
            ASSERT_TRUE(job.Open((In() / name).c_str())) << name;
            ASSERT_NE(job.GetBodyFile(), nullptr) << name;
            EXPECT_TRUE(fs::exists(job.GetBodyFile())) << name;
            job.Close();
        }
    }
    RunPasses(1);
    EXPECT_EQ(server.Messages().size(), total);
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    EXPECT_EQ(storages(), 0u);
}

// Recipients that would change the envelope or the To header (line breaks,
// control characters, brackets, lists, overlong) are skipped; the rest of the
// mail goes out. A job none of whose recipients is usable (unsafe or empty)
// moves to "unprocessed" with one status-log line, instead of being
// reopened and logged on every pass.
TEST_F(UploadThreadTest, UnsafeRecipientsNeverReachTheEnvelope)
{
    SmtpServer server;
    UsePort(server.port());
    JobSpec spec;
    spec.recipients = {u"bob@example.com\r\nRCPT TO:<evil@example.com>", u"carol@example.com",
                       u"<dave@example.com>", u"eve@exam\x01ple.com", u"frank@example.com, evil@example.com",
                       u"gina@example.com evil@example.com", u"hugo@example.com\x01" u"evil@example.com",
                       std::u16string(1990, u'i') + u"@example.com"};
    WriteJob(spec);
    JobSpec onlyBad;
    onlyBad.recipients = {u"x@example.com\nDATA"};
    fs::path unsafe = WriteJob(onlyBad);
    JobSpec onlyEmpty;
    onlyEmpty.recipients = {u""};
    fs::path empty = WriteJob(onlyEmpty);

    RunPasses(3);   // in folder, retry, in folder again
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].envelope, "MAIL FROM:<\"+44 (20) 1234.567\"@fax.example>\nRCPT TO:<carol@example.com>\n");
    EXPECT_EQ(Header(messages[0].data, "To"), "carol@example.com");
    EXPECT_EQ(messages[0].data.find("evil"), std::string::npos);
    EXPECT_FALSE(fs::exists(unsafe));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    EXPECT_EQ(Names(In() / "unprocessed", ".sfm").size(), 2u);
    EXPECT_EQ(status.logged.load(), 2);
    EXPECT_TRUE(utilities.smtpLog.size() == 1u) << utilities.smtpLog.size();
}

// Ready-made queued files: sent and removed; one the server refuses goes back
// to the undeliverable folder as "*.queued", and the retry sends it.
TEST_F(UploadThreadTest, ReadyMadeQueuedFiles)
{
    const std::string good = "MAIL FROM:<a@example.com>\r\nRCPT TO:<alice@example.com>\r\nDATA\r\nSubject: one\r\n\r\n"
                             "..dot\r\n\r\n.\r\n";
    const std::string refused = "MAIL FROM:<a@example.com>\r\nRCPT TO:<bob@example.com>\r\nDATA\r\nSubject: two\r\n"
                                "\r\nbody\r\n\r\n.\r\n";
    WriteFile(In() / "first.queued", good);
    WriteFile(In() / "second.queued", refused);
    {
        SmtpServer server({"--refuse", "bob@example.com=550"});
        UsePort(server.port());
        RunPasses(1);
        auto messages = server.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].data.find("\r\n.dot\r\n"), std::string::npos);
        EXPECT_TRUE(Names(In(), ".queued").empty());
        EXPECT_EQ(Names(Undeliverable(), ".queued"), std::vector<std::string>{"second.queued"});
        EXPECT_EQ(ReadFile(Undeliverable() / "second.queued"), refused);
        ASSERT_EQ(utilities.smtpLog.size(), 2u);
        EXPECT_EQ(utilities.smtpLog[0], "0||||Success - Message uploaded.");
    }
    SmtpServer server;
    UsePort(server.port());
    RunPasses(2);
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(Names(Undeliverable(), ".queued").empty());
}

// The queue folder left by a run that was cut short: ready-made files (the
// marker is there) go back to the undeliverable folder and are sent by the
// retry; scratch files of a job run are dropped, their jobs are still there.
TEST_F(UploadThreadTest, LeftoversOfAnInterruptedRunAreRecovered)
{
    const std::string readyMade = "MAIL FROM:<a@example.com>\r\nRCPT TO:<alice@example.com>\r\nDATA\r\nSubject: r"
                                  "\r\n\r\nbody\r\n.\r\n";
    fs::create_directories(In() / "emailqueue");
    WriteFile(In() / "emailqueue" / kReadyMadeMarker, "");
    WriteFile(In() / "emailqueue" / "left.queued", readyMade);
    WriteFile(In() / "emailqueue" / "other.failed", readyMade);
    WriteJob(JobSpec{});

    SmtpServer server;
    UsePort(server.port());
    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 1u);   // the job
    EXPECT_EQ(Names(Undeliverable(), ".queued"), (std::vector<std::string>{"left.queued", "other.queued"}));
    thread.DoWork();   // the retry sends the recovered files
    EXPECT_EQ(server.Messages().size(), 3u);

    // Scratch files of a job run (its marker is there) are dropped, and
    // their job is sent once.
    WriteFile(In() / "emailqueue" / kJobRunMarker, "");
    WriteFile(In() / "emailqueue" / "00000000000000000000000000000009.queued", readyMade);
    WriteJob(JobSpec{});
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 4u);
    EXPECT_TRUE(Names(In() / "emailqueue", ".queued").empty());
    EXPECT_TRUE(Names(Undeliverable(), ".queued").empty());

    // A queued mail file that no marker accounts for is never deleted: it
    // waits in the undeliverable folder, and the retry sends it.
    fs::remove_all(In() / "emailqueue");
    fs::create_directories(In() / "emailqueue");
    WriteFile(In() / "emailqueue" / "unmarked.queued", readyMade);
    WriteJob(JobSpec{});
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 5u);   // the job
    EXPECT_EQ(Names(Undeliverable(), ".queued"), std::vector<std::string>{"unmarked.queued"});
    EXPECT_EQ(ReadFile(Undeliverable() / "unmarked.queued"), readyMade);
}

// A full disk or an I/O error while the queued mail files are written is
// no fault of the jobs: every job stays in the in folder (none goes to the
// undeliverable folder, no "smtpin" failure line), the outage is logged
// once however many passes meet it, and once it is over every job is sent
// once.
TEST_F(UploadThreadTest, APassingFaultWhileBuildingKeepsEveryJobForTheNextPass)
{
    struct Case {
        const char *name;
        int error;
        size_t writeLimit;
        const char *text;   // what the outage line says of the fault
    } cases[] = {
        {"disk full at once", ENOSPC, 0, "There is not enough space on the disk. [112]"},
        {"disk full in the middle of a file", ENOSPC, 100, "There is not enough space on the disk. [112]"},
        {"I/O error", EIO, 0, "error [1013]"},
    };
    SmtpServer server;
    UsePort(server.port());
    size_t sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(In());
        fs::create_directories(In() / "emailqueue");
        fs::remove(env.program() / "logs" / "zqmta.csv");
        utilities.smtpLog.clear();
        JobSpec attached;
        attached.attachments = {{"page.tif", std::string(20000, 'T')}};
        for (int i = 0; i < 4; ++i)
            WriteJob(i % 2 ? attached : JobSpec{});
        OpenServiceLog();
        CUploadThread thread(&config, &utilities, &status);
        ASSERT_TRUE(thread.StartWork());
        {
            velt::testing::FailIo full(velt::testing::io_faults::Call::Write,
                                       velt::testing::FilesIn{In() / "emailqueue"}, c.writeLimit, c.error);
            for (int pass = 0; pass < 3; ++pass)   // in folder, retry, in folder
                thread.DoWork();
        }
        EXPECT_EQ(server.Messages().size(), sent);
        EXPECT_EQ(Names(In(), ".sfm").size(), 4u);
        EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
        EXPECT_TRUE(utilities.smtpLog.empty()) << utilities.smtpLog[0];
        EXPECT_TRUE(Names(In() / "emailqueue", ".queued").empty());
        EXPECT_TRUE(Names(In() / "emailqueue", ".part").empty());

        thread.DoWork();
        sent += 4;
        EXPECT_EQ(server.Messages().size(), sent);
        EXPECT_TRUE(Names(In(), ".sfm").empty());
        ASSERT_EQ(utilities.smtpLog.size(), 4u);
        CloseServiceLog();
        std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
        size_t outages = 0;
        for (size_t at = log.find("for now:"); at != std::string::npos; at = log.find("for now:", at + 1))
            ++outages;
        EXPECT_EQ(outages, 1u) << log;
        EXPECT_NE(log.find(std::string("for now: ") + c.text), std::string::npos) << log;
        EXPECT_EQ(log.find("Unknown error"), std::string::npos) << log;
        EXPECT_NE(log.find("result mails can be built again"), std::string::npos);
    }
}

// Out of descriptors, the in folder cannot be listed nor a job opened: the
// jobs wait where they are (none goes to the undeliverable or unprocessed
// folder, nothing is sent), the outage is told of once with the system's
// text however many passes meet it, and once when a pass meets it no more;
// then every job is sent once.
TEST_F(UploadThreadTest, OutOfDescriptorsTheJobsWaitAndTheOutageIsToldOfOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks open descriptors (a pipe to test memory):
    // with none left they report faults of their own.
    GTEST_SKIP() << "needs every descriptor taken, which the sanitizer runtime cannot do without";
#endif
    SmtpServer server;
    UsePort(server.port());
    for (int i = 0; i < 3; ++i)
        WriteJob(JobSpec{});
    fs::remove(env.program() / "logs" / "zqmta.csv");
    OpenServiceLog();
    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    {
        velt::testing::NoDescriptorsLeft none;
        ASSERT_TRUE(none.ok());
        for (int pass = 0; pass < 3; ++pass)   // in folder, retry, in folder
            thread.DoWork();
    }
    EXPECT_EQ(server.Messages().size(), 0u);
    EXPECT_EQ(Names(In(), ".sfm").size(), 3u);
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    EXPECT_FALSE(fs::exists(In() / "unprocessed") && !fs::is_empty(In() / "unprocessed"));
    thread.DoWork();
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 3u);
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    CloseServiceLog();
    std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(Count(log, "result jobs wait:"), 1u) << log;
    EXPECT_EQ(Count(log, "Too many files are open. [4]"), 1u) << log;
    EXPECT_EQ(Count(log, "result jobs can be listed and opened again"), 1u) << log;
}

// A result job that its owner holds waits alone: a shared flock on the job,
// or a share-mode lock that denies reading the job or its body file. Nothing
// waits on the lock and the pass goes on: the free job beside them is sent
// in the same pass. Each held job stays in the in folder (never moved to
// the undeliverable folder, no "smtpin" line), is told of once however many
// passes find it held, and is sent by the first pass after its lock is gone.
TEST_F(UploadThreadTest, AJobHeldByItsOwnerWaitsAloneWhileTheOthersAreSent)
{
    using velt::testing::ForeignLockKind;
    struct Case {
        const char *subject;
        ForeignLockKind kind;
        bool onBody;
    } cases[] = {
        {"flocked job", ForeignLockKind::kFlockShared, false},
        {"unreadable job", ForeignLockKind::kDenyRead, false},
        {"unreadable body", ForeignLockKind::kDenyRead, true},
    };
    SmtpServer server;
    UsePort(server.port());
    std::vector<fs::path> held;
    std::vector<std::unique_ptr<velt::testing::ForeignLock>> locks;
    for (const Case &c : cases) {
        JobSpec spec;
        spec.subject = Utf8ToUtf16(c.subject);
        held.push_back(WriteJob(spec));
        std::string target = held.back().string();
        if (c.onBody) {
            CFaxFrmtMessage job;
            ASSERT_TRUE(job.Open(target.c_str()));
            target = job.GetBodyFile();
            job.Close();
        }
        locks.push_back(std::make_unique<velt::testing::ForeignLock>(target, c.kind));
        ASSERT_TRUE(locks.back()->held()) << c.subject;
    }
    JobSpec free;
    free.subject = u"free job";
    WriteJob(free);
    fs::remove(env.program() / "logs" / "zqmta.csv");
    OpenServiceLog();

    CUploadThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();
    ASSERT_EQ(server.Messages().size(), 1u);   // the free job, in the first pass
    EXPECT_EQ(Header(server.Messages()[0].data, "Subject"), "free job");
    thread.DoWork();   // the retry pass
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(utilities.smtpLog.size(), 1u);
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    for (const fs::path &job : held)
        EXPECT_TRUE(fs::exists(job)) << job;

    for (auto &lock : locks)
        lock->Release();
    thread.DoWork();
    EXPECT_EQ(server.Messages().size(), 1u + std::size(cases));
    EXPECT_TRUE(Names(In(), ".sfm").empty());
    CloseServiceLog();
    const std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    for (const fs::path &job : held) {
        EXPECT_EQ(Count(log, "[" + job.string() + "] waits: "), 1u) << log;
        EXPECT_EQ(Count(log, "[" + job.string() + "] no longer waits"), 1u) << log;
    }
    EXPECT_EQ(Count(log, "it and the jobs after it wait"), 0u) << log;
    EXPECT_EQ(Count(log, "result jobs wait:"), 0u) << log;
}

// PassCountingThread - an upload thread that says when each pass has ended.
using PassCountingThread = PassCounting<CUploadThread>;

// A stop ends at once whatever another account holds: with a lock held on a
// result job and on another job's body for good, the running thread's
// passes end, and its stop returns well within 5 s.
TEST_F(UploadThreadTest, AStopEndsAtOnceWhateverAnotherAccountHolds)
{
    SmtpServer server;
    UsePort(server.port());
    fs::path flocked = WriteJob(JobSpec{});
    fs::path withHeldBody = WriteJob(JobSpec{});
    CFaxFrmtMessage job;
    ASSERT_TRUE(job.Open(withHeldBody.c_str()));
    std::string body = job.GetBodyFile();
    job.Close();
    velt::testing::ForeignLock onJob(flocked.string(), velt::testing::ForeignLockKind::kFlockShared);
    velt::testing::ForeignLock onBody(body, velt::testing::ForeignLockKind::kFlockShared);
    ASSERT_TRUE(onJob.held() && onBody.held());

    PassCountingThread thread(&config, &utilities, &status);
    ASSERT_TRUE(thread.Create(0, nullptr, 10));
    thread.Resume();
    thread.WaitForPasses(3);   // a pass over the held jobs, the retry pass, and one more
    const auto asked = std::chrono::steady_clock::now();
    thread.Stop(TRUE);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(flocked));
    EXPECT_TRUE(fs::exists(withHeldBody));
    EXPECT_TRUE(server.Messages().empty());
}

// The marker of a run is made and flushed before anything enters the queue
// folder: when it cannot be, the run moves nothing and sends nothing, every
// file waits where it was for a later pass, and the failure is told of once
// however many passes meet it.
TEST_F(UploadThreadTest, NoRunWithoutAFlushedMarker)
{
    const std::string readyMade = "MAIL FROM:<a@example.com>\r\nRCPT TO:<alice@example.com>\r\nDATA\r\nSubject: r"
                                  "\r\n\r\nbody\r\n.\r\n";
    SmtpServer server;
    UsePort(server.port());
    struct Case {
        const char *name;
        const char *marker;   // made a folder, so this marker cannot be made
        bool readyStays, jobStays;
    } cases[] = {
        {"ready-made marker cannot be made", kReadyMadeMarker, true, false},
        {"job marker cannot be made", kJobRunMarker, false, true},
        {"queue folder flush fails", nullptr, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(In());
        fs::create_directories(In() / "emailqueue");
        WriteFile(In() / "ready.queued", readyMade);
        fs::path job = WriteJob(JobSpec{});
        {
            std::unique_ptr<velt::testing::FailIo> fault;
            if (c.marker)
                fs::create_directories(In() / "emailqueue" / c.marker);
            else
                fault = std::make_unique<velt::testing::FailIo>(velt::testing::io_faults::Call::Fsync,
                                                                In() / "emailqueue");
            fs::remove(env.program() / "logs" / "zqmta.csv");
            OpenServiceLog();
            RunPasses(3);   // in folder, retry, in folder
            CloseServiceLog();
        }
        EXPECT_EQ(Count(ReadFile(env.program() / "logs" / "zqmta.csv"), "cannot make the marker"),
                  c.marker ? 1u : 2u);   // a failing flush fails both kinds of run
        EXPECT_EQ(fs::exists(In() / "ready.queued"), c.readyStays);
        EXPECT_EQ(fs::exists(job), c.jobStays);
        EXPECT_TRUE(Names(Undeliverable(), ".queued").empty());
        EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
        size_t before = server.Messages().size();
        fs::remove_all(In() / "emailqueue");
        RunPasses(1);
        EXPECT_TRUE(Names(In(), ".queued").empty());
        EXPECT_TRUE(Names(In(), ".sfm").empty());
        EXPECT_EQ(server.Messages().size(), before + c.readyStays + c.jobStays);
    }
}

// The bytes of a queued file: envelope, "DATA", the message dot-stuffed by
// its save, the final dot; nothing in front of the headers.
TEST_F(UploadThreadTest, QueuedFileBytes)
{
    SmtpServer server;
    UsePort(server.port());
    JobSpec spec;
    spec.senderNumber = "5";
    spec.recipients = {u"alice@example.com", u"bob@example.com"};
    spec.body = ".a\r\nb\r\n";
    WriteJob(spec);
    CopyingThread thread(&config, &utilities, &status, In() / "emailqueue");
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();
    ASSERT_EQ(thread.copies.size(), 1u);
    std::string file = boost::regex_replace(thread.copies[0], boost::regex("Date: [^\r\n]*\r\n"), "Date: *\r\n");
    EXPECT_EQ(file, "MAIL FROM:<\"5\"@fax.example>\r\n"
                    "RCPT TO:<alice@example.com>\r\n"
                    "RCPT TO:<bob@example.com>\r\n"
                    "DATA\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Subject: Fax sent\r\n"
                    "Precedence: bulk\r\n"
                    "Errors-To: errors@fax.example\r\n"
                    "From: \"Fax\" <\"5\"@fax.example>\r\n"
                    "To: alice@example.com,bob@example.com\r\n"
                    "X-Velt-Quorvel: FAX\r\n"
                    "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n"
                    "Date: *\r\n"
                    "\r\n"
                    "..a\r\n"
                    "b\r\n"
                    "\r\n"
                    ".\r\n");
    ASSERT_EQ(server.Messages().size(), 1u);
}

// A job whose custom number is 1 is never mailed; a job without recipients
// is swept to "unprocessed"; a job without body cannot be built and goes to
// the undeliverable folder, logged.
TEST_F(UploadThreadTest, JobsThatAreNotMailed)
{
    SmtpServer server;
    UsePort(server.port());
    JobSpec kept;
    kept.customLong = 1;
    fs::path keptPath = WriteJob(kept);
    JobSpec none;
    none.recipients.clear();
    WriteJob(none);
    JobSpec bodiless;
    bodiless.hasBody = false;
    WriteJob(bodiless);
    fs::create_directories(In() / "unprocessed");

    RunPasses(1);
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_TRUE(fs::exists(keptPath));
    auto swept = Names(In() / "unprocessed", ".sfm");
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_TRUE(boost::regex_match(swept[0], boost::regex("[0-9A-F]{32}\\.sfm")));
    EXPECT_EQ(Names(Undeliverable(), ".sfm").size(), 1u);
    ASSERT_EQ(utilities.smtpLog.size(), 1u);
    EXPECT_NE(utilities.smtpLog[0].find("Failed - Email not created."), std::string::npos) << utilities.smtpLog[0];
}

// The fax server's account writes the in folder. A job whose body or
// attachment is no regular file of one link inside its own storage folder
// (a link to a private file, to a folder, to /dev/zero, a dangling one; a
// FIFO; a folder; a hard link; a link on the way or as the storage folder),
// a job file or queued file that is a link or a FIFO: none is read into a
// mail or waited on; each is renamed ".bad" with one log line over passes
// and retry passes, and the job written after them is mailed.
TEST_F(UploadThreadTest, FilesThatAreNoFileOfTheJobAreNeverMailed)
{
    SmtpServer server;
    UsePort(server.port());
    fs::path outside = env.root() / "outside";
    fs::create_directories(outside / "1");
    const std::string secret = "MAIL FROM:<a@example.com>\r\nRCPT TO:<eve@example.com>\r\nDATA\r\n"
                               "Subject: secret\r\n\r\nSECRET\r\n.\r\n";
    WriteFile(outside / "key.pem", secret);
    WriteFile(outside / "1" / "a.txt", secret);
    fs::permissions(outside / "key.pem", fs::perms::owner_read | fs::perms::owner_write);
    auto storage = [](const fs::path &job) { return fs::path(job).replace_extension(".d"); };
    auto replace = [](const fs::path &p) {
        fs::remove_all(p);
        return p;
    };
    const std::string tagged = std::string("scan.pdf") + kStagingTag;
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> attachments;
        std::function<void(const fs::path &job, const fs::path &storage)> spoil;
    } cases[] = {
        {"body linked to a private file", {},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink(outside / "key.pem", replace(d / "body.txt")); }},
        {"attachment linked to a private file", {{"a.txt", "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink(outside / "key.pem", replace(d / "a.txt")); }},
        {"attachment linked to a folder", {{"a.txt", "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink(outside, replace(d / "a.txt")); }},
        {"attachment linked to /dev/zero", {{"a.txt", "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink("/dev/zero", replace(d / "a.txt")); }},
        {"attachment linked to nothing", {{"a.txt", "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink(outside / "none", replace(d / "a.txt")); }},
        {"body a FIFO", {},
         [&](const fs::path &, const fs::path &d) { ASSERT_EQ(::mkfifo(replace(d / "body.txt").c_str(), 0600), 0); }},
        {"attachment a folder", {{"a.txt", "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_directories(replace(d / "a.txt")); }},
        {"attachment a hard link", {{"a.txt", "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_hard_link(outside / "key.pem", replace(d / "a.txt")); }},
        {"a link on the way", {{"a.txt", "fine"}, {"a.txt", "second"}},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink(outside / "1", replace(d / "1")); }},
        {"tagged attachment linked", {{tagged, "fine"}},
         [&](const fs::path &, const fs::path &d) { fs::create_symlink(outside / "key.pem", replace(d / tagged)); }},
        {"storage folder linked", {},
         [&](const fs::path &, const fs::path &d) {
             fs::rename(d, outside / "moved.d");
             fs::create_symlink(outside / "moved.d", d);
         }},
        {"job file linked", {},
         [&](const fs::path &job, const fs::path &) {
             fs::rename(job, outside / "job.sfm");
             fs::create_symlink(outside / "job.sfm", job);
         }},
        {"job file a FIFO", {},
         [&](const fs::path &job, const fs::path &) { ASSERT_EQ(::mkfifo(replace(job).c_str(), 0600), 0); }},
    };
    std::vector<fs::path> spoiled;
    for (const Case &c : cases) {
        JobSpec spec;
        spec.subject = Utf8ToUtf16(c.what);
        spec.attachments = c.attachments;
        fs::path job = WriteJob(spec);
        c.spoil(job, storage(job));
        spoiled.push_back(job);
    }
    fs::create_symlink(outside / "key.pem", In() / "link.queued");
    ASSERT_EQ(::mkfifo((In() / "fifo.queued").c_str(), 0600), 0);
    JobSpec good;
    good.subject = u"written after them";
    good.attachments = {{"page.tif", "TIFF"}};
    WriteJob(good);
    OpenServiceLog();

    RunPasses(3);
    CloseServiceLog();

    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Header(messages[0].data, "Subject"), "written after them");
    std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
    for (size_t i = 0; i < spoiled.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(fs::exists(fs::symlink_status(spoiled[i])));
        EXPECT_TRUE(fs::exists(fs::symlink_status(spoiled[i].string() + ".bad")));
        EXPECT_EQ(Count(log, "[" + spoiled[i].string() + "] "), 1u) << log;   // "is ...", "stores ..."
    }
    for (const char *name : {"link.queued", "fifo.queued"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(In() / (std::string(name) + ".bad")))) << name;
        EXPECT_EQ(Count(log, "[" + (In() / name).string() + "] "), 1u) << name << "\n" << log;
    }
    EXPECT_EQ(ReadFile(outside / "key.pem"), secret);
    EXPECT_EQ(ReadFile(outside / "1" / "a.txt"), secret);
    EXPECT_TRUE(fs::exists(outside / "moved.d" / "body.txt"));
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
}

// ---------------------------------------------------------------------------
// The subfolders the thread keeps in the in folder, and names of jobs, as a
// member of the group that writes the in folder would spoil them. A private
// "canary" folder outside holds a database file, a staging folder and a
// result job with a key attached: it must stay as it is, name for name and
// byte for byte, and nothing of it may reach a mail.

constexpr char kCanaryMark[] = "CANARY-SECRET";

// Snapshot - every entry below `folder` (links not followed): its kind,
// permissions and, for a file, its bytes, by relative name.
std::map<std::string, std::string> Snapshot(const fs::path &folder)
{
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::file_status st = it->symlink_status();
        std::string facts = std::to_string(int(st.type())) + "/" + std::to_string(int(st.permissions()));
        if (st.type() == fs::file_type::regular)
            facts += "/" + ReadFile(it->path());
        entries[fs::relative(it->path(), folder).string()] = facts;
    }
    return entries;
}

// What a member puts in place of a folder the thread keeps.
enum class Spoil { kLinkToCanary, kFile, kFifo };

class UploadKeptFoldersTest : public UploadThreadTest {
protected:
    fs::path canary;
    std::map<std::string, std::string> canaryBefore;

    void SetUp() override
    {
        UploadThreadTest::SetUp();
        canary = env.root() / "canary";
        fs::create_directories(canary / "staging");
        WriteFile(canary / "precious.db", std::string(kCanaryMark) + " database");
        WriteFile(canary / "staging" / "kept.bin", std::string(kCanaryMark) + " staged");
        JobSpec secret;
        secret.subject = Utf8ToUtf16(std::string(kCanaryMark) + " job");
        secret.attachments = {{"att.pem", std::string(kCanaryMark) + " key"}};
        WriteJob(secret, canary);
        for (const auto &e : fs::recursive_directory_iterator(canary))
            fs::permissions(e.path(), e.is_directory() ? fs::perms::owner_all
                                                       : fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(canary, fs::perms::owner_all);
        canaryBefore = Snapshot(canary);
        ASSERT_GE(canaryBefore.size(), 5u);
        OpenServiceLog();
    }

    void TearDown() override
    {
        CloseServiceLog();
        UploadThreadTest::TearDown();
    }

    // Put - `what` in place of the entry `path`.
    void Put(const fs::path &path, Spoil what)
    {
        fs::remove_all(path);
        switch (what) {
        case Spoil::kLinkToCanary: fs::create_directory_symlink(canary, path); break;
        case Spoil::kFile: WriteFile(path, "a member's file"); break;
        case Spoil::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0660), 0); break;
        }
    }

    static fs::file_type TypeOf(Spoil what)
    {
        return what == Spoil::kLinkToCanary ? fs::file_type::symlink
               : what == Spoil::kFile       ? fs::file_type::regular
                                            : fs::file_type::fifo;
    }

    std::string Log()
    {
        CloseServiceLog();
        std::string log = ReadFile(env.program() / "logs" / "zqmta.csv");
        OpenServiceLog();
        return log;
    }

    // CanaryUntouched - the canary as it was, and none of it mailed.
    void CanaryUntouched(const std::vector<SmtpServer::Message> &messages)
    {
        EXPECT_EQ(Snapshot(canary), canaryBefore);
        for (const auto &m : messages)
            EXPECT_EQ(m.data.find(kCanaryMark), std::string::npos) << m.data;
    }
};

// Each subfolder of the in folder the thread keeps, replaced by a link to
// the canary, a file or a FIFO and then used (a result mail; a start with
// its staging sweep and the retry run; a job without recipients; a job
// whose tagged attachment is staged): the replacement is set aside with one
// log line, a folder of the thread's own takes its place, the job is
// handled, and nothing of the canary is deleted, written, made or mailed.
TEST_F(UploadKeptFoldersTest, AReplacedFolderIsSetAsideAndNeverFollowed)
{
    enum class Use { kResult, kStartAndRetry, kNoRecipient, kStaged };
    struct Case {
        const char *name;
        const char *entry;   // below the in folder
        Spoil what;
        Use use;
    } cases[] = {
        {"queue linked", "emailqueue", Spoil::kLinkToCanary, Use::kResult},
        {"queue a file", "emailqueue", Spoil::kFile, Use::kResult},
        {"queue a FIFO", "emailqueue", Spoil::kFifo, Use::kResult},
        {"undeliverable linked", "undeliverable", Spoil::kLinkToCanary, Use::kStartAndRetry},
        {"undeliverable a file", "undeliverable", Spoil::kFile, Use::kStartAndRetry},
        {"unprocessed linked", "unprocessed", Spoil::kLinkToCanary, Use::kNoRecipient},
        {"unprocessed a file", "unprocessed", Spoil::kFile, Use::kNoRecipient},
        {"staging linked", "staging", Spoil::kLinkToCanary, Use::kStaged},
        {"staging linked at start", "staging", Spoil::kLinkToCanary, Use::kStartAndRetry},
        {"undeliverable's staging linked at start", "undeliverable/staging", Spoil::kLinkToCanary,
         Use::kStartAndRetry},
    };
    SmtpServer server;
    UsePort(server.port());
    size_t sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(In());
        fs::create_directories(In() / "undeliverable");
        const fs::path entry = In() / c.entry;
        Put(entry, c.what);
        JobSpec spec;
        spec.subject = Utf8ToUtf16(c.name);
        if (c.use == Use::kNoRecipient)
            spec.recipients.clear();
        if (c.use == Use::kStaged)
            spec.attachments = {{std::string("report.pdf") + kStagingTag, "%PDF-1.4 staged"}};
        fs::path job = WriteJob(spec);
        const std::string told = "[" + entry.string() + "] was ";
        const size_t toldBefore = Count(Log(), told);

        RunPasses(c.use == Use::kStartAndRetry ? 2 : 1);

        auto messages = server.Messages();
        if (c.use == Use::kNoRecipient) {
            EXPECT_EQ(messages.size(), sent);
            EXPECT_EQ(Names(In() / "unprocessed", ".sfm").size(), 1u);
        } else {
            ASSERT_EQ(messages.size(), ++sent);
            EXPECT_EQ(Header(messages.back().data, "Subject"), c.name);
            if (c.use == Use::kStaged) {
                EXPECT_NE(messages.back().data.find("filename=\"report.pdf\""), std::string::npos);
            }
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(job)));
        CanaryUntouched(messages);
        fs::file_status now = fs::symlink_status(entry);
        EXPECT_TRUE(now.type() == fs::file_type::directory || now.type() == fs::file_type::not_found);
        EXPECT_EQ(fs::symlink_status(entry.string() + ".bad").type(), TypeOf(c.what));
        EXPECT_EQ(Count(Log(), told), toldBefore + 1) << Log();
        EXPECT_TRUE(Names(In() / "emailqueue", ".queued").empty());
    }
}

// The staging folder swapped for a link to the canary while a job's mail
// is built (after its tagged attachment was staged, before the staged copy
// is removed): the removal never reaches through the link, though the
// canary holds a folder named as the job's staging folder; the mail goes,
// and the next build sets the link aside.
TEST_F(UploadKeptFoldersTest, StagingSwappedForALinkDuringABuildRemovesNothingThroughIt)
{
    // SwappingMessage - swaps the staging folder once the message is saved.
    struct SwappingMessage : CEmailMessageEx {
        std::function<void()> swap;
        HRESULT Save(IStream *stream) override
        {
            HRESULT hr = CEmailMessageEx::Save(stream);
            if (swap)
                std::exchange(swap, nullptr)();
            return hr;
        }
    } message;
    SmtpServer server;
    UsePort(server.port());
    JobSpec spec;
    spec.attachments = {{std::string("report.pdf") + kStagingTag, "%PDF-1.4 staged"}};
    fs::path job = WriteJob(spec);
    fs::create_directories(canary / job.stem());
    WriteFile(canary / job.stem() / "report.pdf", std::string(kCanaryMark) + " the canary's own");
    fs::permissions(canary / job.stem(), fs::perms::owner_all);
    canaryBefore = Snapshot(canary);
    message.swap = [&] {
        ASSERT_TRUE(fs::is_regular_file(In() / "staging" / job.stem() / "report.pdf"));
        fs::rename(In() / "staging", In() / "staging.moved");
        fs::create_directory_symlink(canary, In() / "staging");
    };

    CUploadThread thread(&config, &utilities, &status, &message);
    ASSERT_TRUE(thread.StartWork());
    thread.DoWork();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_FALSE(fs::exists(job));
    CanaryUntouched(server.Messages());
    EXPECT_TRUE(fs::is_symlink(In() / "staging"));

    // The next staged build sets the link aside and stages in a folder of its own.
    WriteJob(spec);
    thread.DoWork();   // the retry pass: the undeliverable folder, empty
    thread.DoWork();
    ASSERT_EQ(server.Messages().size(), 2u);
    EXPECT_TRUE(fs::is_symlink(In() / "staging.bad"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(In() / "staging")));
    CanaryUntouched(server.Messages());
}

// Result jobs whose names make no path of their own (a stem that is ".."
// with a tagged attachment the build would stage, ".", empty, a name with a
// backslash, which the job library reads as a separator) and a folder named
// like a job: each is set aside with one log line over several passes and
// retry passes, none is opened or mailed, nothing else of the in folder
// goes (a file of the fax server, a job in unprocessed, the next job).
TEST_F(UploadKeptFoldersTest, JobNamesWithoutAStemOfTheirOwnAreSetAsideOnce)
{
    SmtpServer server;
    UsePort(server.port());
    fs::create_directories(In() / "unprocessed");
    WriteFile(In() / "unprocessed" / "kept.sfm", "kept");
    WriteFile(In() / "fax-server.note", "kept");
    fs::path scratch = env.root() / "named";
    fs::create_directories(scratch);
    std::vector<fs::path> odd;
    for (const char *name : {"...sfm", "..sfm", ".sfm"}) {
        JobSpec spec;
        spec.subject = Utf8ToUtf16(std::string("stemless ") + name);
        spec.attachments = {{std::string("report.pdf") + kStagingTag, "%PDF-1.4 staged"}};
        fs::path made = WriteJob(spec, scratch, name);
        ASSERT_TRUE(MoveFaxFrmtFile(made.c_str(), (In() / name).c_str())) << name;
        odd.push_back(In() / name);
    }
    // The job library cannot make this name: the bytes of a job are put there.
    JobSpec slashed;
    slashed.subject = u"stemless backslash";
    WriteFile(In() / "a\\..sfm", ReadFile(WriteJob(slashed, scratch)));
    odd.push_back(In() / "a\\..sfm");
    fs::create_directories(In() / "x.sfm");
    odd.push_back(In() / "x.sfm");
    JobSpec good;
    good.subject = u"after them";
    WriteJob(good);

    RunPasses(3);

    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Header(messages[0].data, "Subject"), "after them");
    EXPECT_EQ(ReadFile(In() / "unprocessed" / "kept.sfm"), "kept");
    EXPECT_EQ(ReadFile(In() / "fax-server.note"), "kept");
    std::string log = Log();
    for (const fs::path &entry : odd) {
        SCOPED_TRACE(entry.filename().string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(entry.string() + ".bad")));
        // Named as the log shows names from the in folder: escaped.
        EXPECT_EQ(Count(log, "[" + velt::platform::EscapedName(entry.string()) + "] "), 1u) << log;
    }
    EXPECT_TRUE(Names(Undeliverable(), ".sfm").empty());
    CanaryUntouched(messages);
}

// The authentication mechanisms and TLS modes the settings select.
TEST_F(UploadThreadTest, TlsAndAuthenticationFromTheSettings)
{
    struct Case {
        const char *name;
        std::string tls;
        std::vector<std::string> options;
        LONG flags;
        const char *expectedAuth;
    } cases[] = {
        {"STARTTLS required, PLAIN", "starttls", {"--auth", "user:pw"}, 0x20000000 | 0x20000, "PLAIN user\n"},
        {"automatic TLS, LOGIN", "starttls", {"--auth", "user:pw", "--auth-exclude", "PLAIN"}, 0x10000 | 0x20000,
         "LOGIN user\n"},
        {"plain, CRAM-MD5", "none", {"--auth", "user:pw"}, 0x20000 | 0x40000, "CRAM-MD5 user\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(c.options, c.tls);
        UsePort(server.port(), c.flags, "pw");
        WriteJob(JobSpec{});
        RunPasses(1);
        EXPECT_EQ(server.Messages().size(), 1u);
        EXPECT_EQ(server.AuthLog(), c.expectedAuth);
        EXPECT_TRUE(Names(In(), ".sfm").empty());
    }
}

TEST(UploadRetrySchedule, PassesBetweenRetries)
{
    struct Case {
        LONG minutes, interval, passes;
    } cases[] = {{5, 10000, 30}, {1, 10000, 6}, {7200, 10000, 43200}, {5, 0, 10}, {5, -1, 10}, {1, 7000, 8}};
    for (const Case &c : cases)
        EXPECT_EQ(CUploadThread::RetryPasses(c.minutes, c.interval), c.passes) << c.minutes << "/" << c.interval;
}

}  // namespace
