// Tests of the download thread's passes on real files: mail dropped into a
// private sink-drop folder is normalised (x-receiver fields joined, TNEF
// converted, everything else copied byte for byte), checked for loops and
// converted into committed jobs in a private outgoing folder; bad mail is
// kept as ".bad", mail in use is left, and the POP3 pass keeps to the scan
// time however often the thread is woken.
#include "gateway/download_thread.h"

#include "gateway/tests/download_rig.h"

#include "gateway/reports.h"
#include "gateway/tests/tnef_writer.h"
#include "gateway/tnef_reader.h"
#include "gateway/utilities.h"
#include "helpers/registry_c.h"
#include "mime/utils.h"
#include "platform/files/fileapi.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/serverdb/veltdb.h"
#include "platform/testing/file_bytes.h"
#define VELT_IO_FAULTS_ARMING_ONLY   // the calls are defined in upload_thread_test.cpp
#include "platform/testing/io_faults.h"
#include "platform/testing/temp_env.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"
#include "service/status_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <functional>

namespace fs = std::filesystem;
using tneftest::TnefWriter;
using velt::testing::FileBytes;

using velt::testing::Count;

namespace {

// CountingPop3 - a connector that counts its connections and has no mail.
class CountingPop3 : public Ipop3maildrop {
public:
    explicit CountingPop3(int *connects) : connects_(connects) {}
    int deletemessage(int) override { return kPop3Ok; }
    int geterrortext(char *buffer, int size) override { return snprintf(buffer, size, "no error"), kPop3Ok; }
    int connect(const char *, const char *, const char *, UINT, BOOL) override { return ++*connects_, kPop3Ok; }
    int disconnect() override { return kPop3Ok; }
    int getmessagecount(int *count) override { return *count = 0, kPop3Ok; }
    int retrievemessage(int, const char *) override { return kPop3FileError; }
    int getmessageuid(int, std::string &) override { return kPop3NotConnected; }

private:
    int *connects_;
};

class TestDownloadThread : public CDownloadThread {
public:
    using CDownloadThread::CDownloadThread;
    int pop3Connects = 0;
    uint64_t clock = 1000000;   // the retry gates' clock, moved by the tests

protected:
    std::unique_ptr<Ipop3maildrop> CreatePop3() override
    {
        if (throwFromPop3)
            throw std::runtime_error("no connector could be made");
        return std::make_unique<CountingPop3>(&pop3Connects);
    }
    uint64_t Now() override { return clock; }

public:
    bool throwFromPop3 = false;
};

class DownloadThreadTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    DownloadRig<TestDownloadThread> rig;
    CMtaConfig &config = rig.config;
    CStatusInterface &status = rig.status;
    CUtilities &utilities = rig.utilities;
    std::unique_ptr<CReports> &reports = rig.reports;
    std::unique_ptr<TestDownloadThread> &thread = rig.thread;

    void SetUp() override
    {
        fs::create_directories(Drop());
        rig.Start();
    }

    fs::path Drop() const { return env.program() / "SinkDrop"; }
    // Intake - the MTA's private folder a mail is claimed into.
    fs::path Intake() const { return Drop() / "incoming"; }
    fs::path Out() const { return env.program() / "out"; }

    // Dropped - write a mail as the drop producer does: another name, then
    // a rename into "*.eml".
    fs::path Dropped(const std::string &mail, const std::string &name = "mail.eml")
    {
        fs::path tmp = Drop() / (name + ".part");
        std::ofstream(tmp, std::ios::binary) << mail;
        fs::rename(tmp, Drop() / name);
        return Drop() / name;
    }

    // Names - the names in a folder matching a predicate on the name.
    static std::vector<std::string> Names(const fs::path &folder, bool (*keep)(const std::string &) = nullptr)
    {
        std::vector<std::string> out;
        if (!fs::exists(folder))
            return out;
        for (const auto &e : fs::directory_iterator(folder))
            if (e.is_regular_file() && (!keep || keep(e.path().filename().string())))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool IsRsa(const std::string &name) { return name.size() > 8 && name.substr(name.size() - 8) == ".tmp.rsa"; }
    static bool IsJob(const std::string &name) { return fs::path(name).extension() == ".sfm"; }

    // OnlyRsa - the one normalised file's bytes (fails the test otherwise).
    std::string OnlyRsa()
    {
        std::vector<std::string> rsa = Names(Intake(), &IsRsa);
        EXPECT_EQ(rsa.size(), 1u);
        return rsa.empty() ? std::string() : FileBytes(Intake() / rsa[0]);
    }

    // SaveSettings - store the configuration so that a pass's reload keeps it.
    void SaveSettings() { ASSERT_TRUE(config.Save(nullptr)); }
};

std::string Mail(const std::string &receivers, const std::string &from = "Ann <ann@example.com>")
{
    return receivers + "From: " + from + "\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n";
}

std::string OneReceiver() { return Mail("x-receiver: <Bob.555@fax.quorvel>\r\n"); }

std::string TnefMail(const std::string &tnef)
{
    return "From: Ann <ann@example.com>\r\nx-receiver: <1@fax.quorvel>\r\nSubject: T\r\nMIME-Version: 1.0\r\n"
           "Content-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" +
           CUtils::Base64Encode(tnef) + "\r\n";
}

std::string SmallTnef()
{
    return TnefWriter()
        .Attribute(1, kTnefAttSubject, std::string("T\0", 2))
        .Attribute(2, kTnefAttAttachRendData, std::string(14, '\0'))
        .Attribute(2, kTnefAttAttachTitle, std::string("notes.txt\0", 10))
        .Attribute(2, kTnefAttAttachData, "plain notes")
        .Bytes();
}

// What the drop intake makes of each kind of mail: the ".rsa" (or ".bad"),
// the ".eml" gone, and the ".eml" itself never written to (a descriptor
// held on it from before still reads the original bytes; a hard link would
// make it a file the intake refuses).
TEST_F(DownloadThreadTest, NormalisesDroppedMail)
{
    struct Case {
        const char *what;
        std::string mail;
        bool bad;                         // kept as ".bad" instead
        bool byteExact;                   // the ".rsa" is the mail as dropped
        std::vector<std::string> present; // texts the ".rsa" holds
        std::vector<std::string> absent;  // texts it does not hold
    };
    const Case cases[] = {
        {"one x-receiver", OneReceiver(), false, true, {}, {}},
        {"no x-receiver", Mail(""), false, true, {}, {}},
        {"three x-receivers", Mail("x-receiver: <a.1@fax.quorvel>\r\nx-receiver: <b.2@fax.quorvel>\r\n"
                                   "X-Receiver: <3@sms.quorvel>\r\n"),
         false, false, {"x-receiver: <a.1@fax.quorvel>,<b.2@fax.quorvel>,<3@sms.quorvel>\r\n"}, {"X-Receiver:"}},
        // Only the leading block names the envelope: an x-receiver field of
        // the message itself (after its first other field) is removed.
        {"the message's own x-receiver",
         "x-receiver: <a.1@fax.quorvel>\r\nFrom: Eve <eve@example.com>\r\nX-Receiver: <+4990012345@fax.quorvel>\r\n"
         "Subject: Hi\r\n\r\nhello\r\n",
         false, false, {"x-receiver: <a.1@fax.quorvel>\r\n", "From: Eve"}, {"4990012345"}},
        {"leading pair and a folded own field",
         "x-receiver: <a.1@fax.quorvel>\r\nx-receiver: <b.2@fax.quorvel>\r\nSubject: Hi\r\nX-RECEIVER:\r\n"
         " <9@fax.quorvel>\r\n\r\nhello\r\n",
         false, false, {"x-receiver: <a.1@fax.quorvel>,<b.2@fax.quorvel>\r\n"}, {"9@fax", "X-RECEIVER"}},
        {"no leading block", Mail("", "Eve <eve@example.com>\r\nx-receiver: <2@fax.quorvel>"), false, false, {},
         {"x-receiver", "2@fax"}},
        // A continuation line ends the block: what it would add to the last
        // x-receiver line (the parser folds it in) is removed, and so is
        // any x-receiver line after it.
        {"a continuation after the block",
         "x-receiver: <a.1@fax.quorvel>\r\n X-Receiver: <+4990011004@fax.quorvel>\r\nFrom: Eve <eve@example.com>"
         "\r\nSubject: Hi\r\n\r\nhello\r\n",
         false, false, {"x-receiver: <a.1@fax.quorvel>\r\n", "From: Eve"}, {"4990011004"}},
        {"a tab, a comma and a number, then another x-receiver line",
         "x-receiver: <a.1@fax.quorvel>\r\n\t,<+4990011004@fax.quorvel>\r\nx-receiver: <+4990011005@fax.quorvel>"
         "\r\nFrom: Eve <eve@example.com>\r\n\r\nhello\r\n",
         false, false, {"x-receiver: <a.1@fax.quorvel>\r\n", "From: Eve"}, {"4990011004", "4990011005"}},
        {"a continuation after a lone CR",
         "x-receiver: <a.1@fax.quorvel>\r \t<+4990011004@fax.quorvel>\r\nFrom: Eve <eve@example.com>\r\n\r\nhello\r\n",
         false, false, {"x-receiver: <a.1@fax.quorvel>\r\n", "From: Eve"}, {"4990011004"}},
        {"TNEF", TnefMail(SmallTnef()), false, false, {"notes.txt"}, {"ms-tnef", "winmail.dat"}},
        {"TNEF that cannot be read", TnefMail("not TNEF at all"), true, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path eml = Dropped(c.mail);
        int original = ::open(eml.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(original, 0);

        thread->ProcessEML();

        EXPECT_FALSE(fs::exists(eml));
        std::string kept(c.mail.size() + 1, '\0');
        kept.resize(static_cast<size_t>(std::max<ssize_t>(::pread(original, kept.data(), kept.size(), 0), 0)));
        ::close(original);
        EXPECT_EQ(kept, c.mail);
        EXPECT_TRUE(Names(Intake(), [](const std::string &n) { return fs::path(n).extension() == ".tmp"; }).empty());
        if (c.bad) {
            EXPECT_EQ(FileBytes(Intake() / "mail.eml.bad"), c.mail);
            EXPECT_TRUE(Names(Intake(), &IsRsa).empty());
        } else {
            std::vector<std::string> rsa = Names(Intake(), &IsRsa);
            ASSERT_EQ(rsa.size(), 1u);
            EXPECT_EQ(rsa[0].size(), 32u + 8u) << rsa[0];
            EXPECT_EQ(rsa[0].find_first_not_of("0123456789ABCDEF"), 32u) << rsa[0];
            std::string bytes = FileBytes(Intake() / rsa[0]);
            if (c.byteExact) {
                EXPECT_EQ(bytes, c.mail);
            }
            for (const std::string &p : c.present)
                EXPECT_NE(bytes.find(p), std::string::npos) << p << "\n" << bytes;
            for (const std::string &a : c.absent)
                EXPECT_EQ(bytes.find(a), std::string::npos) << a << "\n" << bytes;
            if (!c.present.empty() && c.present[0].rfind("x-receiver", 0) == 0) {
                EXPECT_EQ(Count(bytes, "x-receiver:") + Count(bytes, "X-Receiver:"), 1u);
            }
        }
        for (const fs::path &folder : {Drop(), Intake()})
            for (const auto &e : fs::directory_iterator(folder))
                if (e.is_regular_file())
                    fs::remove(e.path());
    }
}

// A mail the producer still holds open (a lock that refuses readers) is
// left as it is, and taken on the next pass once it is free.
TEST_F(DownloadThreadTest, MailInUseIsLeftForALaterPass)
{
    fs::path eml = Dropped(OneReceiver());
    HANDLE held = CreateFileA(eml.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    thread->ProcessEML();
    EXPECT_TRUE(fs::exists(eml));
    EXPECT_TRUE(Names(Intake(), &IsRsa).empty());
    EXPECT_FALSE(fs::exists(Drop() / "mail.eml.bad"));
    CloseHandle(held);

    thread->ProcessEML();
    EXPECT_FALSE(fs::exists(eml));
    EXPECT_EQ(OnlyRsa(), OneReceiver());
}

// Another account writes the sink-drop folder. Whatever it leaves there
// under a mail file's name that is no regular file of one link is renamed
// ".bad" (a file with a second name, which may still be being published, is
// left in place), unread, with one log line however many passes see it; nothing of
// what a link or a hard link names reaches a job, no entry stalls a pass,
// and a mail dropped beside them becomes its job. An entry whose ".bad" name
// is taken is left where it is, and also told of once.
TEST_F(DownloadThreadTest, EntriesThatAreNoMailFileAreSetAsideOnceUnread)
{
    fs::path secret = env.root() / "secret.eml";
    std::ofstream(secret, std::ios::binary) << Mail("x-receiver: <Eve.5550666@fax.quorvel>\r\n") + "SECRET-TEXT\r\n";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(env.root() / "folder");
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        bool leftInPlace = false;   // a file with a second name may still be being published
    } cases[] = {
        {"link.eml", [&](const fs::path &p) { fs::create_symlink(secret, p); }},
        {"folder-link.eml", [&](const fs::path &p) { fs::create_symlink(env.root() / "folder", p); }},
        {"zero.eml", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }},
        {"dangling.eml", [&](const fs::path &p) { fs::create_symlink(env.root() / "none", p); }},
        {"fifo.eml", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"y.eml", [](const fs::path &p) { fs::create_directories(p); }},
        {"hard.eml", [&](const fs::path &p) { fs::create_hard_link(secret, p); }, true},
        {"link.tmp.rsa", [&](const fs::path &p) { fs::create_symlink(secret, p); }},
        {"rsp00000001.rsp", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"hard.rsp", [&](const fs::path &p) { fs::create_hard_link(secret, p); }, true},
    };
    for (const Case &c : cases)
        c.make(Drop() / c.name);
    ASSERT_EQ(::mkfifo((Drop() / "stuck.eml").c_str(), 0600), 0);
    std::ofstream(Drop() / "stuck.eml.bad") << "an earlier bad mail";
    Dropped(Mail("x-receiver: <Bob.5551234@fax.quorvel>\r\n"));
    SaveSettings();
    OpenServiceLog();

    rig.RunPasses();
    rig.RunPasses();
    CloseServiceLog();

    std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path entry = Drop() / c.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(entry)), c.leftInPlace);
        EXPECT_EQ(fs::exists(fs::symlink_status(Drop() / (std::string(c.name) + ".bad"))), !c.leftInPlace);
        EXPECT_EQ(Count(log, "[" + entry.string() + "] is "), 1u) << log;
    }
    EXPECT_TRUE(fs::is_fifo(Drop() / "stuck.eml"));
    EXPECT_EQ(Count(log, "[" + (Drop() / "stuck.eml").string() + "] is a FIFO, not a mail file: left in place"), 1u)
        << log;
    EXPECT_EQ(FileBytes(Drop() / "stuck.eml.bad"), "an earlier bad mail");

    std::vector<std::string> jobs = Names(Out(), &IsJob);
    ASSERT_EQ(jobs.size(), 1u);
    for (const auto &e : fs::recursive_directory_iterator(Out())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(FileBytes(e.path()).find("SECRET-TEXT"), std::string::npos) << e.path();
        }
    }
    EXPECT_EQ(FileBytes(Out() / jobs[0]).find("5550666"), std::string::npos);
}

// What a process that died half-way left under the thread's own names is
// removed at start (a ".tmp" being normalised, a POP3 message being
// fetched, a body or attachment being saved or a body being rewritten in
// temp, a job draft of this MTA's own name form with
// its storage and its half-written file); everything else stays: other
// names, committed jobs, mail, drafts that a commit record still names, and
// the drafts that other programs of the outgoing folder make with the job
// library ("<32 hex>.sf_", "<32 hex>.sf_.tmp.<pid>.<n>"), each told of once.
// An entry of the MTA's own form that is no file of its own (a link to a
// private file) is left too, and a link in a draft's storage place is
// removed itself: the private folder outside stays as it was.
TEST_F(DownloadThreadTest, LeftOversOfACrashAreRemovedAtStart)
{
    thread->EndWork();
    fs::create_directories(env.program() / "temp");
    const fs::path temp = env.program() / "temp";
    const fs::path canary = env.root() / "canary";
    fs::create_directories(canary / "inner");
    std::ofstream(canary / "precious.db") << "precious";
    std::ofstream(canary / "inner" / "key.pem") << "key";
    fs::permissions(canary, fs::perms::owner_all);
    const std::string own = "mta0123456789ABCDEF0123456789ABCDEF";
    // A draft that a commit record names: its commit is finished later.
    const fs::path recorded = Out() / "mta0000BEEF.sf_";
    std::ofstream(Drop() / "0123456789ABCDEF0123456789ABCDEF.tmp.rsa") << "mail";
    std::ofstream(Drop() / "0123456789ABCDEF0123456789ABCDEF.tmp.rsa.cmt") << recorded.string() << "\nend\n";
    enum Make { kFile, kFolder, kLinkToCanaryFile, kLinkToCanary };
    struct Case {
        fs::path path;
        Make make;
        bool removed;
        bool toldOf = false;   // a draft name left with a log line
    } cases[] = {
        {Drop() / "0123456789ABCDEF0123456789ABCDEF.tmp", kFile, true},
        {Drop() / "mta0123456789ABCDEF0123456789ABCDEF.tmp", kFile, true},
        {Drop() / "mta0123456789ABCDEF0123456789ABCDE.tmp", kFile, false},
        {Drop() / "notes.tmp", kFile, false},
        {Drop() / "rsp0000ABCD.rsp.Xy12Zq", kFile, true},
        {Drop() / "rsp0000ABCD.rsp", kFile, false},
        {Drop() / "rsp0123456789ABCDEF0123456789ABCDEF.rsp.Xy12Zq", kFile, true},   // as names are made now
        {Drop() / "rsp0123456789ABCDEF0123456789ABCDEF.rsp", kFile, false},
        {Drop() / "rsp0123456789ABCDEF0123456789ABCDE.rsp.Xy12Zq", kFile, false},
        {Drop() / "0123456789ABCDEF0123456789ABCDEF.tmp.rsa", kFile, false},
        {temp / "rsa00C0FFEE.bdy", kFile, true},
        {temp / "rsa00C0FFEE.pdf", kFile, true},
        {temp / "rsa00C0FFEE1.bdy", kFile, true},    // a body being rewritten beside it
        {temp / "rsa00C0FFEE12.htm", kFile, true},
        {temp / "rsa0123456789ABCDEF0123456789ABCDEF.bdy", kFile, true},   // as names are made now
        {temp / "rsa0123456789ABCDEF0123456789ABCDEF1.bdy", kFile, true},
        {temp / "rsa0123456789ABCDEF0123456789ABCDEx.bdy", kFile, false},
        {temp / "rsa00C0FFED.bdy", kLinkToCanaryFile, false},
        {temp / "rsa00C0FFEE", kFile, false},
        {temp / "rsa00C0FFEE.", kFile, false},
        {temp / "rsa00C0FFEEx.bdy", kFile, false},
        {temp / "rsaNOTAHEX0.bdy", kFile, false},
        {temp / "rsb00C0FFEE.bdy", kFile, false},
        {temp / "rsao00C0FFEE.bdy", kFile, false},
        {temp / "other.bdy", kFile, false},
        {Out() / (own + ".sf_"), kFile, true},
        {Out() / (own + ".d"), kFolder, true},
        {Out() / (own + ".sf_.tmp.4242.7"), kFile, true},
        // A link in place of a draft's storage is nothing the MTA made: the
        // draft and the link stay (told of once), nothing is followed.
        {Out() / "mta0000ABCD.sf_", kFile, false, true},
        {Out() / "mta0000ABCD.d", kLinkToCanary, false},
        {recorded, kFile, false},
        {Out() / "11111111111111111111111111111111.sfm", kFile, false},
        {Out() / "11111111111111111111111111111111.d", kFolder, false},
        {Out() / "FEDCBA9876543210FEDCBA9876543210.sf_", kFile, false, true},
        {Out() / "FEDCBA9876543210FEDCBA9876543210.d", kFolder, false},
        {Out() / "FEDCBA9876543210FEDCBA9876543210.sf_.tmp.4242.7", kFile, false, true},
        {Out() / "mtaAAAABBBBCCCCDDDDEEEEFFFF00001111.sf_", kLinkToCanaryFile, false, true},
        {Out() / "theirs.sf_", kFile, false, true},
    };
    for (const Case &c : cases) {
        switch (c.make) {
        case kFile: std::ofstream(c.path) << "x"; break;
        case kFolder:
            fs::create_directories(c.path);
            std::ofstream(c.path / "page.tif") << "stored";
            break;
        case kLinkToCanaryFile: fs::create_symlink(canary / "precious.db", c.path); break;
        case kLinkToCanary: fs::create_symlink(canary, c.path); break;
        }
    }
    OpenServiceLog();
    ASSERT_TRUE(thread->StartWork());
    CloseServiceLog();
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    for (const Case &c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
        EXPECT_EQ(Count(log, "left the job draft[" + c.path.string() + "]"), c.toldOf ? 1u : 0u) << c.path << log;
    }
    EXPECT_EQ(FileBytes(canary / "precious.db"), "precious");
    EXPECT_EQ(FileBytes(canary / "inner" / "key.pem"), "key");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(canary), fs::recursive_directory_iterator()), 3);
}

// A commit record of ours that cannot be read at start (an I/O error) may
// name drafts in out that it would commit: no draft is judged a left-over
// then, and the sweep says so; once the record reads again, only the draft
// no record names goes.
TEST_F(DownloadThreadTest, AnUnreadableCommitRecordAtStartLeavesEveryDraft)
{
    using velt::testing::FailIo;
    using velt::testing::io_faults::Call;
    thread->EndWork();
    const fs::path named = Out() / "mta0123456789ABCDEF0123456789ABCDEF.sf_";
    const fs::path unnamed = Out() / "mtaFEDCBA9876543210FEDCBA9876543210.sf_";
    const fs::path record = Drop() / "0123456789ABCDEF0123456789ABCDEF.tmp.rsa.cmt";
    std::ofstream(Drop() / "0123456789ABCDEF0123456789ABCDEF.tmp.rsa") << "mail";
    std::ofstream(record) << named.string() << "\nend\n";
    std::ofstream(named) << "x";
    std::ofstream(unnamed) << "x";
    OpenServiceLog();
    {
        FailIo disk(Call::Read, record);
        ASSERT_TRUE(thread->StartWork());
    }
    EXPECT_TRUE(fs::exists(named));
    EXPECT_TRUE(fs::exists(unnamed));
    thread->EndWork();
    ASSERT_TRUE(thread->StartWork());
    CloseServiceLog();
    EXPECT_TRUE(fs::exists(named));
    EXPECT_FALSE(fs::exists(unnamed));
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(Count(log, "cannot all be read now"), 1u) << log;
}

// The sink-drop folder is shared with the drop writers, which may name a
// file as they like while they write it: a file of another user under one
// of the MTA's own temporary name forms is theirs, and the start-up sweep
// leaves it; the MTA's own under the same forms goes.
TEST_F(DownloadThreadTest, TheStartUpSweepLeavesLookAlikesOfOtherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user can only be made by root";
    thread->EndWork();
    const uid_t other = 65534;
    struct Case {
        const char *name;
        bool ours;
    } cases[] = {
        {"mta00112233445566778899AABBCCDDEEFF.tmp", true},
        {"mta00112233445566778899AABBCCDDEEFF.tmp", false},
        {"00112233445566778899AABBCCDDEEFF.tmp", true},
        {"00112233445566778899AABBCCDDEEFF.tmp", false},
        {"rsp0000ABCD.rsp.Xy12Zq", true},
        {"rsp0000ABCD.rsp.Xy12Zq", false},
    };
    for (const Case &c : cases) {
        const fs::path path = Drop() / c.name;
        std::ofstream(path) << "being written";
        if (!c.ours) {
            ASSERT_EQ(::chown(path.c_str(), other, other), 0) << c.name;
        }
        ASSERT_TRUE(thread->StartWork());
        thread->EndWork();
        EXPECT_EQ(fs::exists(path), !c.ours) << c.name << (c.ours ? " (ours)" : " (another user's)");
        if (!c.ours) {
            EXPECT_EQ(FileBytes(path), "being written") << c.name;
        }
        fs::remove(path);
    }
    ASSERT_TRUE(thread->StartWork());
}

// What a kill leaves at each step of the intake and the commit, and that a
// restart makes of it: always exactly one job of the mail, never two, and
// nothing left over.
TEST_F(DownloadThreadTest, EveryCrashStateGivesOneJob)
{
    const std::string hex = "00112233445566778899AABBCCDDEEFF";
    const fs::path claimed = Drop() / (hex + ".tmp.eml"), half = Drop() / (hex + ".tmp"),
                   ready = Drop() / (hex + ".tmp.rsa"), record = Drop() / (hex + ".tmp.rsa.cmt");
    const fs::path committed = Out() / "FEDCBA9876543210FEDCBA9876543210.sfm";
    struct Case {
        const char *what;
        std::function<void()> make;
        size_t jobs;   // jobs made by the restart
    } cases[] = {
        {"killed before the claim", [&] { Dropped(OneReceiver()); }, 1},
        {"killed after the claim", [&] { std::ofstream(claimed) << OneReceiver(); std::ofstream(half) << "From"; }, 1},
        {"killed after the rename, before the source went",
         [&] {
             std::ofstream(claimed) << OneReceiver();
             std::ofstream(ready) << OneReceiver();
         },
         1},
        {"killed after the claim into the private folder",
         [&] {
             std::ofstream(Intake() / (hex + ".tmp.eml")) << OneReceiver();
             std::ofstream(Intake() / ("mta" + hex + ".tmp")) << "From";
         },
         1},
        {"killed after the rename in the private folder, before the claimed mail went",
         [&] {
             std::ofstream(Intake() / (hex + ".tmp.eml")) << OneReceiver();
             std::ofstream(Intake() / (hex + ".tmp.rsa")) << OneReceiver();
         },
         1},
        {"killed after the commit in the private folder, before the mail went",
         [&] {
             std::ofstream(Intake() / (hex + ".tmp.rsa")) << OneReceiver();
             std::ofstream(committed) << "the job, committed";
             std::ofstream(Intake() / (hex + ".tmp.rsa.cmt"))
                 << (Out() / "FEDCBA9876543210FEDCBA9876543210.sf_").string() << "\nend\n";
         },
         0},
        {"killed after the commit, before the mail went",
         [&] {
             std::ofstream(ready) << OneReceiver();
             std::ofstream(committed) << "the job, committed";
             std::ofstream(record) << (Out() / "FEDCBA9876543210FEDCBA9876543210.sf_").string() << "\nend\n";
         },
         0},
    };
    for (const Case &c : cases) {
        thread->EndWork();
        c.make();
        ASSERT_TRUE(thread->StartWork());
        rig.RunPasses();
        fs::remove(committed);
        EXPECT_EQ(Names(Out(), &IsJob).size(), c.jobs) << c.what;
        EXPECT_TRUE(Names(Drop()).empty()) << c.what;
        EXPECT_TRUE(Names(Intake()).empty()) << c.what;
        fs::remove_all(Out());
        fs::create_directories(Out());
    }
}

// The whole way: a dropped mail becomes a committed fax job and SMS job,
// and the sink-drop folder is empty afterwards.
TEST_F(DownloadThreadTest, DroppedMailBecomesJobs)
{
    Dropped(Mail("x-receiver: <Bob.5551234@fax.quorvel>\r\nx-receiver: <7771234@sms.quorvel>\r\n"));
    thread->ProcessEML();
    thread->ProcessSinkDrop();
    EXPECT_EQ(Names(Out(), &IsJob).size(), 2u);
    EXPECT_TRUE(Names(Drop()).empty());
    EXPECT_TRUE(Names(Intake()).empty());
    EXPECT_TRUE(Names(Out(), [](const std::string &n) { return fs::path(n).extension() == ".sf_"; }).empty());
}

// A passing fault of the machine (a full disk, a disk that cannot flush a
// folder) is not the mail's: in the drop intake and in the conversion the
// mail stays, once and under its name (or its claimed name), never ".bad";
// nothing of the attempt is left; the outage is logged once (no error line
// of the mail on each later try) and its end once, in the service log and
// the status log; the pass waits
// before it tries again (5 s, doubling); and the mail goes through once the
// disk is back.
TEST_F(DownloadThreadTest, APassingFaultLeavesTheMailAndThePassWaits)
{
    using velt::testing::FailIo;
    using velt::testing::FilesIn;
    using velt::testing::io_faults::Call;
    OpenServiceLog();
    const fs::path log = env.program() / "logs" / "zqmta.csv";
    struct Case {
        const char *what;
        std::function<std::unique_ptr<FailIo>()> fault;
        bool normaliseFirst;        // the fault meets the conversion
        const char *attemptLine;    // one per try
        const char *outageLine;
    } cases[] = {
        {"drop intake, the folder cannot be flushed", [&] { return std::make_unique<FailIo>(Call::Fsync, Intake()); },
         false, "ProcessEML: loading file[", "drop intake stopped"},
        {"drop intake, the disk is full",
         [&] { return std::make_unique<FailIo>(Call::Write, FilesIn{Intake()}, 0, ENOSPC); }, false,
         "ProcessEML: loading file[", "drop intake stopped"},
        {"conversion, the folder cannot be flushed", [&] { return std::make_unique<FailIo>(Call::Fsync, Out()); },
         true, "DloadThread: checking[", "conversion stopped"},
        {"conversion, the disk is full",
         [&] { return std::make_unique<FailIo>(Call::Write, FilesIn{Out()}, 0, ENOSPC); }, true,
         "DloadThread: checking[", "conversion stopped"},
        // A folder of the MTA's own that cannot be written is no fault of
        // the mail either.
        {"conversion, the out folder is read-only",
         [&] { return std::make_unique<FailIo>(Call::Write, FilesIn{Out()}, 0, EROFS); }, true,
         "DloadThread: checking[", "conversion stopped"},
        {"conversion, the temp folder is read-only",
         [&] { return std::make_unique<FailIo>(Call::Write, FilesIn{env.program() / "temp"}, 0, EROFS); }, true,
         "DloadThread: checking[", "conversion stopped"},
    };
    for (const Case &c : cases) {
        Dropped(OneReceiver());
        if (c.normaliseFirst)
            thread->ProcessEML();
        const std::string before = FileBytes(log);
        const size_t statusBefore = FileBytes(env.program() / "ltmta.txt").size();
        size_t firstTry = 0;
        {
            std::unique_ptr<FailIo> failing = c.fault();
            for (uint64_t wait : {5000, 10000, 20000}) {
                rig.RunPasses();
                if (wait == 5000)
                    firstTry = FileBytes(log).size();
                thread->clock += wait - 1;   // not yet: no try
                rig.RunPasses();
                thread->clock += 1;
            }
        }
        std::string lines = FileBytes(log).substr(before.size());
        EXPECT_EQ(Count(lines, c.attemptLine), 3u) << c.what;
        EXPECT_EQ(Count(lines, c.outageLine), 1u) << c.what;
        // The tries after the first add no error line; the status log says
        // the outage once, and never that the mail failed.
        EXPECT_EQ(Count(FileBytes(log).substr(firstTry), ",Error,"), 0u) << c.what << lines;
        const std::string statusLines = FileBytes(env.program() / "ltmta.txt").substr(statusBefore);
        EXPECT_EQ(Count(statusLines, "Mail could not be taken in"), 1u) << c.what << statusLines;
        EXPECT_EQ(Count(statusLines, "Failed to process mail."), 0u) << c.what << statusLines;
        std::vector<std::string> left = Names(Drop()), claimed = Names(Intake());
        left.insert(left.end(), claimed.begin(), claimed.end());
        EXPECT_EQ(left.size(), 1u) << c.what;
        for (const std::string &name : left)
            EXPECT_NE(fs::path(name).extension(), ".bad") << c.what;
        EXPECT_TRUE(Names(Out()).empty()) << c.what;

        // The disk is back: one pass once the wait is over takes the mail.
        thread->clock += 40000;
        rig.RunPasses();
        EXPECT_EQ(Names(Out(), &IsJob).size(), 1u) << c.what;
        EXPECT_TRUE(Names(Drop()).empty()) << c.what;
        EXPECT_TRUE(Names(Intake()).empty()) << c.what;
        EXPECT_EQ(Count(FileBytes(log).substr(before.size()), "is taken in again"), 1u) << c.what;
        EXPECT_EQ(Count(FileBytes(env.program() / "ltmta.txt").substr(statusBefore), "Mail is taken in again."), 1u)
            << c.what;
        fs::remove_all(Out());
        fs::create_directories(Out());
    }
    CloseServiceLog();
}

// Which senders are loops, by install mode; loops go to Ignored with an
// administration message and make no job, the rest are converted.
TEST_F(DownloadThreadTest, LoopCheck)
{
    struct Case {
        const char *what;
        LONG installMode;
        const char *from;
        bool loop;
    };
    const Case cases[] = {
        {"fax pseudo-domain", 0, "Fax <robot@FAX.quorvel>", true},
        {"SMS pseudo-domain", 0, "<4711@sms.quorvel>", true},
        {"outside sender", 0, "Ann <ann@example.com>", false},
        {"server sender outside mode 3", 0, "MTA <mta@server.example>", false},
        {"server sender in mode 3", 3, "MTA <MTA@server.example>", true},
        {"pseudo-domain in mode 3", 3, "<robot@fax.quorvel>", false},
        {"no address", 0, "just a name", false},
    };
    config.SetServerSender("mta@server.example");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        config.m_installMode = c.installMode;
        SaveSettings();
        size_t adminBefore = Names(Out() / "administration").size();
        size_t ignoredBefore = Names(Intake() / "Ignored").size();
        std::ofstream(Drop() / "loop.tmp.rsa", std::ios::binary) << Mail("x-receiver: <Bob.1@fax.quorvel>\r\n", c.from);

        thread->ProcessSinkDrop();

        EXPECT_FALSE(fs::exists(Drop() / "loop.tmp.rsa"));
        EXPECT_EQ(Names(Intake() / "Ignored").size() - ignoredBefore, c.loop ? 1u : 0u);
        EXPECT_EQ(Names(Out() / "administration").size() - adminBefore, c.loop ? 1u : 0u);
        for (const std::string &job : Names(Out(), &IsJob))
            fs::remove(Out() / job);
    }
}

// With "NoLoopCheck" a mail from the fax pseudo-domain is converted.
TEST_F(DownloadThreadTest, NoLoopCheckConvertsEveryMail)
{
    velthlps::registry_c key;
    ASSERT_TRUE(key.open("SOFTWARE\\Veltcomm\\Quorvel\\Config", velthlps::registry_c::accessWrite, nullptr));
    ASSERT_TRUE(key.writedword("NoLoopCheck", 1));
    key.close();
    std::ofstream(Drop() / "a.tmp.rsa", std::ios::binary) << Mail("x-receiver: <Bob.1@fax.quorvel>\r\n", "<r@fax.quorvel>");
    thread->ProcessSinkDrop();
    EXPECT_EQ(Names(Out(), &IsJob).size(), 1u);
    EXPECT_TRUE(Names(Intake() / "Ignored").empty());
}

// A loop mail that cannot be moved to Ignored (a file in its place that
// cannot be set aside) is renamed ".bad": left in place it would be checked,
// and reported to the administrator, on every pass.
TEST_F(DownloadThreadTest, LoopMailThatCannotBeIgnoredIsKeptAsBad)
{
    using velt::testing::FailIo;
    using velt::testing::io_faults::Call;
    std::ofstream(Intake() / "Ignored") << "a file where the folder should be";
    FailIo stuck(Call::Rename, Intake() / "Ignored");
    std::ofstream(Drop() / "loop.tmp.rsa", std::ios::binary) << Mail("", "<robot@fax.quorvel>");
    thread->ProcessSinkDrop();
    EXPECT_TRUE(fs::exists(Intake() / "loop.tmp.rsa.bad"));
    EXPECT_FALSE(fs::exists(Intake() / "loop.tmp.rsa"));
    EXPECT_FALSE(fs::exists(Drop() / "loop.tmp.rsa"));
    size_t admin = Names(Out() / "administration").size();
    thread->ProcessSinkDrop();
    EXPECT_EQ(Names(Out() / "administration").size(), admin);
}

// The POP3 pass runs on the first pass and then once the counted periods
// reach the scan time, however often the thread is woken: each pass counts
// one whole period.
TEST_F(DownloadThreadTest, Pop3PassKeepsToTheScanTime)
{
    struct Case {
        LONG scanMinutes;
        LONG periodMs;
        int passes;
        int connects;
    };
    const Case cases[] = {
        {1, 5000, 1, 1},    // the first pass always polls
        {1, 5000, 12, 1},   // 11 more passes make 55 s: not yet
        {1, 5000, 13, 2},   // the 13th pass has counted 60 s
        {2, 5000, 48, 2},
        {2, 5000, 49, 3},   // polls on passes 1, 25 and 49
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scanMinutes << " min, " << c.periodMs << " ms, " << c.passes);
        config.m_pop3Enable = 1;
        config.m_scanTime = c.scanMinutes;
        TestDownloadThread fresh(&config, reports.get(), &utilities, &status);
        fresh.interval = c.periodMs;
        ASSERT_TRUE(fresh.StartWork());
        for (int i = 0; i < c.passes; ++i)
            fresh.DoWork();
        fresh.EndWork();
        EXPECT_EQ(fresh.pop3Connects, c.connects);
    }
}

// One mail never holds up the rest: a multipart mail whose top header
// carries a Content-ID is converted like any other, in the same pass as a
// plain mail dropped after it, and no outage is logged.
TEST_F(DownloadThreadTest, AContentIdOnTheTopMultipartHoldsUpNothing)
{
    OpenServiceLog();
    Dropped("x-receiver: <Cid.5550101@fax.quorvel>\r\nFrom: Ann <ann@example.com>\r\nSubject: cid\r\n"
            "MIME-Version: 1.0\r\nContent-ID: <top@example.com>\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
            "\r\n--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: application/pdf\r\n"
            "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nPDF\r\n--b--\r\n",
            "cid.eml");
    Dropped(Mail("x-receiver: <Plain.5550102@fax.quorvel>\r\n"), "plain.eml");
    rig.RunPasses();
    CloseServiceLog();
    EXPECT_EQ(Names(Out(), &IsJob).size(), 2u);
    EXPECT_TRUE(Names(Drop()).empty());
    EXPECT_TRUE(Names(Intake()).empty());
    EXPECT_EQ(Count(FileBytes(env.program() / "logs" / "zqmta.csv"), "stopped"), 0u);
}

// A commit record another account planted where a ".bad" name is taken (a
// FIFO beside its ".bad") stops nothing: it is left where it is, unread,
// told of once, and mail dropped after it is converted in the same pass.
TEST_F(DownloadThreadTest, ACommitRecordThatCannotBeSetAsideIsLeftAndMailGoesOn)
{
    OpenServiceLog();
    const fs::path record = Drop() / "Z.rsa.cmt";
    std::ofstream(record.string() + ".bad") << "taken";
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    Dropped(OneReceiver());
    rig.RunPasses();
    EXPECT_EQ(Names(Out(), &IsJob).size(), 1u);
    Dropped(OneReceiver(), "later.eml");
    rig.RunPasses();
    CloseServiceLog();
    EXPECT_EQ(Names(Out(), &IsJob).size(), 2u);
    EXPECT_TRUE(fs::is_fifo(record));
    EXPECT_EQ(FileBytes(record.string() + ".bad"), "taken");
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(Count(log, "[" + record.string() + "] is no commit record of this MTA and cannot be set aside"), 1u)
        << log;
    EXPECT_EQ(Count(log, "conversion stopped"), 0u) << log;
}

// A mail the conversion refuses (here: more attachments than a job holds)
// is kept as ".bad" under the name it was dropped under. When even that
// rename fails, the mail stays where it is, is told of once and is never
// converted (nor its sender answered) again in this run.
TEST_F(DownloadThreadTest, ARefusedMailIsKeptUnderItsDroppedNameOrLeftOnce)
{
    OpenServiceLog();
    std::string parts = "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n";
    for (unsigned i = 0; i <= FAXFRMT_MAX_ATTACHMENTS; ++i)
        parts += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"f" +
                 std::to_string(i) + ".txt\"\r\n\r\nx\r\n";
    const std::string refused = "x-receiver: <Bob.555@fax.quorvel>\r\nFrom: Ann <ann@example.com>\r\n"
                                "Subject: many\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\""
                                "\r\n\r\n" + parts + "--b--\r\n";

    // Kept as ".bad" under its dropped name.
    Dropped(refused, "order-4711.eml");
    rig.RunPasses();
    EXPECT_EQ(FileBytes(Intake() / "order-4711.eml.bad"), refused);
    EXPECT_TRUE(Names(Intake(), &IsRsa).empty());
    fs::remove(Intake() / "order-4711.eml.bad");

    // Neither name free: left, told of once, converted once.
    Dropped(refused, "order-4712.eml");
    thread->ProcessEML();
    std::vector<std::string> rsa = Names(Intake(), &IsRsa);
    ASSERT_EQ(rsa.size(), 1u);
    std::ofstream(Intake() / "order-4712.eml.bad") << "taken";
    std::ofstream(Intake() / (rsa[0] + ".bad")) << "taken";
    for (int pass = 0; pass < 3; ++pass)
        rig.RunPasses();
    CloseServiceLog();
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    const fs::path left = Intake() / rsa[0];
    EXPECT_EQ(FileBytes(left), refused);
    EXPECT_EQ(Count(log, "DloadThread: checking[" + left.string() + "]"), 1u) << log;
    EXPECT_EQ(Count(log, "mail file[" + left.string() + "] could not be kept as .bad"), 1u) << log;
    EXPECT_TRUE(Names(Out()).empty());
}

// An exception in a pass (here from the POP3 pass) ends that pass only,
// with a log line: the thread goes on, and the next pass takes the mail.
TEST_F(DownloadThreadTest, AnExceptionEndsOnlyThePass)
{
    OpenServiceLog();
    config.m_pop3Enable = 1;
    SaveSettings();
    TestDownloadThread fresh(&config, reports.get(), &utilities, &status);
    fresh.interval = 5000;
    fresh.throwFromPop3 = true;
    ASSERT_TRUE(fresh.StartWork());
    fs::path eml = Dropped(OneReceiver());
    EXPECT_NO_THROW(fresh.DoWork());   // the first pass polls, and throws
    EXPECT_TRUE(fs::exists(eml));
    EXPECT_NO_THROW(fresh.DoWork());   // the next one (no poll yet) converts
    fresh.EndWork();
    CloseServiceLog();
    EXPECT_EQ(Names(Out(), &IsJob).size(), 1u);
    EXPECT_EQ(Count(FileBytes(env.program() / "logs" / "zqmta.csv"),
                    "DloadThread: pass ended by an error: no connector could be made"),
              1u);
}

}  // namespace
