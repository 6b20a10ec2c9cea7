// Tests of the drop intake's private folder and its bound on a mail's size,
// on real files: a dropped mail is claimed by one rename into
// SinkDrop/incoming (the MTA's own, 0700, whatever the umask) and every
// name of it lives there; an entry another account put in the place of that
// folder or of its Ignored folder is set aside, never used; a mail longer
// than the limit (a sparse file of gigabytes) is refused before it is read,
// its sender answered once and the mail kept as ".bad", with memory and disk
// staying flat; a mail the intake's reader refuses is answered too; and a
// stop during a large conversion ends the pass at once with the mail kept.
#include "gateway/download_thread.h"

#include "gateway/intake_folder.h"
#include "gateway/mail_size_limit.h"
#include "gateway/tests/download_rig.h"
#include "gateway/tests/max_mail_size_setting.h"
#include "gateway/tests/report_recipients.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/registry/registry.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/temp_env.h"
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velt::testing::Count;
using velt::testing::FileBytes;

namespace {

// kOtherUser - the owner of what "another account" plants (nobody).
constexpr uid_t kOtherUser = 65534;

// StoppableThread - the download thread on a clock the test moves, with a
// stop the test requests while a pass runs on a thread of its own.
class StoppableThread : public CDownloadThread {
public:
    using CDownloadThread::CDownloadThread;
    uint64_t clock = 1000000;
    std::atomic<bool> stop{false};
    BOOL IsStopRequested() override { return stop.load() ? TRUE : FALSE; }

protected:
    uint64_t Now() override { return clock; }
};

std::string Head(const std::string &receivers, const std::string &from = "Ann <ann@example.com>")
{
    return receivers + "From: " + from + "\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
}

std::string FaxMail(const std::string &from = "Ann <ann@example.com>")
{
    return Head("x-receiver: <Bob.555@fax.quorvel>\r\n", from) + "hello\r\n";
}

// Names - the names of a folder's entries whose name ends so.
std::vector<std::string> Names(const fs::path &folder, const std::string &ending = "")
{
    std::vector<std::string> out;
    if (!fs::exists(folder))
        return out;
    for (const auto &e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.ends_with(ending))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Answered - the recipient addresses of the report jobs in `in`.
std::vector<std::u16string> Answered(const fs::path &in) { return ReportRecipients(in); }

// PeakMemoryKb - VmHWM of this process.
long PeakMemoryKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// UsedBytes - the disk blocks the files below `folder` take (what the
// intake writes, whatever else runs on the machine).
long long UsedBytes(const fs::path &folder)
{
    long long used = 0;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            used += static_cast<long long>(st.st_blocks) * 512;
    }
    return used;
}

// Sparse - a file of `length` bytes, `head` written and the rest a hole.
void Sparse(const fs::path &path, const std::string &head, off_t length)
{
    std::ofstream(path, std::ios::binary) << head;
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
}

class DropIntakePrivate : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    DownloadRig<StoppableThread> rig;
    mode_t umaskBefore = ::umask(0);   // what the MTA makes has the rights it sets, never the umask's

    void SetUp() override
    {
        fs::copy(fs::path(VELT_SOURCE_DIR) / "templates", env.program() / "templates");
        fs::create_directories(Drop());
        rig.reportsConfigured = true;
    }
    void TearDown() override
    {
        CloseServiceLog();
        ::umask(umaskBefore);
    }
    void Start()
    {
        rig.Start();
        OpenServiceLog();
    }

    fs::path Drop() const { return env.program() / "SinkDrop"; }
    fs::path Intake() const { return Drop() / kIntakeFolderName; }
    fs::path In() const { return env.program() / "in"; }
    fs::path Out() const { return env.program() / "out"; }
    std::string Log() const { return FileBytes(env.program() / "logs" / "zqmta.csv"); }

    fs::path Dropped(const std::string &mail, const std::string &name = "mail.eml")
    {
        fs::path part = Drop() / (name + ".part");
        std::ofstream(part, std::ios::binary) << mail;
        fs::rename(part, Drop() / name);
        return Drop() / name;
    }
    void Passes(int times = 1)
    {
        for (int n = 0; n < times; ++n) {
            rig.RunPasses();
            rig.thread->clock += 60000;
        }
    }
};

// What the MTA keeps of a claimed mail lives in its private folder only,
// whatever another account put in that folder's place before the start: the
// planted entry is set aside untouched, a fresh folder of the MTA's own with
// 0700 is made, the mail's normalised file there is 0600, nothing of the
// mail is left in the sink-drop folder, and the mail becomes its job.
TEST_F(DropIntakePrivate, ClaimedMailLivesOnlyInThePrivateFolder)
{
    struct Case {
        const char *what;
        void (*plant)(const fs::path &place, const fs::path &elsewhere);
        bool setAside;
    } cases[] = {
        {"nothing there", [](const fs::path &, const fs::path &) {}, false},
        {"another account's folder",
         [](const fs::path &place, const fs::path &) {
             fs::create_directory(place);
             std::ofstream(place / "theirs") << "theirs";
             ASSERT_EQ(::chown(place.c_str(), kOtherUser, kOtherUser), 0);
             ASSERT_EQ(::chmod(place.c_str(), 0777), 0);
         },
         true},
        {"a link to a folder elsewhere",
         [](const fs::path &place, const fs::path &elsewhere) { fs::create_directory_symlink(elsewhere, place); },
         true},
        {"a file", [](const fs::path &place, const fs::path &) { std::ofstream(place) << "a file"; }, true},
    };
    const fs::path elsewhere = env.program() / "elsewhere";
    fs::create_directory(elsewhere);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Intake());
        fs::remove_all(Drop() / "incoming.bad");
        c.plant(Intake(), elsewhere);
        DownloadRig<StoppableThread> run;
        run.reportsConfigured = true;
        run.Start();
        struct stat st {};
        ASSERT_EQ(::lstat(Intake().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(fs::exists(fs::symlink_status(Drop() / "incoming.bad")), c.setAside);

        Dropped(FaxMail());
        run.thread->ProcessEML();
        std::vector<std::string> drop = Names(Drop());
        std::erase(drop, "incoming.bad");
        EXPECT_EQ(drop, std::vector<std::string>{"incoming"});
        std::vector<std::string> rsa = Names(Intake(), ".tmp.rsa");
        ASSERT_EQ(rsa.size(), 1u);
        ASSERT_EQ(::lstat((Intake() / rsa[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(FileBytes(Intake() / rsa[0]), FaxMail());
        run.thread->ProcessSinkDrop();
        EXPECT_EQ(Names(Out(), ".sfm").size(), 1u);
        EXPECT_TRUE(Names(Intake()).empty());
        EXPECT_TRUE(Names(elsewhere).empty());
        for (const std::string &job : Names(Out(), ".sfm"))
            DiscardFaxFrmtFile((Out() / job).c_str());
    }
}

// The loop mail's Ignored folder is the MTA's own inside its private
// folder: an Ignored another account made (in the sink-drop folder, as
// earlier versions used it, or in the private folder's place) is never
// written to; one in the private folder that is not the MTA's is set aside.
TEST_F(DropIntakePrivate, IgnoredIsTheMtasOwn)
{
    Start();
    fs::create_directory(Drop() / "Ignored");
    ASSERT_EQ(::chown((Drop() / "Ignored").c_str(), kOtherUser, kOtherUser), 0);
    fs::create_directory(Intake() / "Ignored");
    ASSERT_EQ(::chown((Intake() / "Ignored").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod((Intake() / "Ignored").c_str(), 0777), 0);

    Dropped(FaxMail("<robot@fax.quorvel>"), "loop.eml");
    Dropped(FaxMail(), "other.eml");
    Passes();
    EXPECT_TRUE(Names(Drop() / "Ignored").empty());
    EXPECT_TRUE(Names(Intake() / "Ignored.bad").empty());
    struct stat st {};
    ASSERT_EQ(::lstat((Intake() / "Ignored").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Names(Intake() / "Ignored").size(), 1u);
    EXPECT_EQ(Names(Out(), ".sfm").size(), 1u);
    EXPECT_EQ(Count(Log(), "Ignored] was no folder of the MTA: set aside"), 1u);
}

// A mail longer than the limit, a sparse file of 3 GB (its length counts,
// not its blocks), dropped as ".eml" or fetched by POP3, is refused before
// it is read: its sender is answered once, the mail kept as ".bad" in the
// private folder with one line naming it and both sizes, and a mail dropped
// beside it becomes its job. The process's peak memory and the disk grow by
// no more than a few megabytes.
TEST_F(DropIntakePrivate, AMailOverTheLimitIsRefusedAnsweredOnceAndSetAside)
{
    constexpr off_t kLength = 3LL << 30;
    struct Case {
        const char *what;
        const char *name;
        const char *bad;     // its name in the private folder
    } cases[] = {
        {"a dropped mail", "big.eml", "big.eml.bad"},
        {"a POP3 mail", "rsp0123456789ABCDEF0123456789ABCDEF.rsp", "rsp0123456789ABCDEF0123456789ABCDEF.rsp.bad"},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long peakBefore = PeakMemoryKb();
        const long long usedBefore = UsedBytes(env.root());
        const size_t logBefore = Log().size();
        Sparse(Drop() / c.name, Head("x-receiver: <Bob.555@fax.quorvel>\r\n", "Big <big@example.com>"), kLength);
        Dropped(FaxMail(), "beside.eml");
        Passes(3);

        EXPECT_EQ(fs::file_size(Intake() / c.bad), static_cast<uintmax_t>(kLength));
        EXPECT_EQ(Answered(In()), std::vector<std::u16string>{u"big@example.com"});
        EXPECT_EQ(Names(Out(), ".sfm").size(), 1u);
        EXPECT_EQ(Names(Intake()), std::vector<std::string>{c.bad});
        std::string log = Log().substr(logBefore);
        EXPECT_EQ(Count(log, "kept as [" + (Intake() / c.bad).string() + "]: it is 3221225472 bytes long, longer "
                             "than the limit of 10240000 bytes"),
                  1u)
            << log;
        const long peakGrowthKb = PeakMemoryKb() - peakBefore;
        const long long diskGrowth = UsedBytes(env.root()) - usedBefore;
        EXPECT_LT(peakGrowthKb, 16 * 1024);
        EXPECT_LT(diskGrowth, 16LL << 20);
        std::printf("[ figures  ] %s of %lld bytes: peak memory grew %ld KB, disk use grew %lld bytes\n", c.what,
                    static_cast<long long>(kLength), peakGrowthKb, diskGrowth);
        fs::remove(Intake() / c.bad);
        for (const std::string &job : Names(Out(), ".sfm"))
            DiscardFaxFrmtFile((Out() / job).c_str());
        for (const std::string &job : Names(In(), ".sfm"))
            DiscardFaxFrmtFile((In() / job).c_str());
    }
}

// A mail the intake's reader refuses for what it holds (a text part and a
// TNEF part that cannot be read) answers its sender once, on a healthy
// disk, and the log names its ".bad"; the same mail from the server's own
// pseudo-domain is kept as ".bad" unanswered (an answer would loop).
TEST_F(DropIntakePrivate, AMailTheIntakeRefusesIsAnsweredAndItsBadNamed)
{
    Start();
    auto unreadableTnef = [](const std::string &from) {
        return "x-receiver: <1@fax.quorvel>\r\nFrom: " + from + "\r\nSubject: T\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
               "--b\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "bm90IFRORUYgYXQgYWxs\r\n--b--\r\n";
    };
    const std::string loop = unreadableTnef("<robot@fax.quorvel>");
    Dropped(loop, "loop.eml");
    const std::string mail = "x-receiver: <1@fax.quorvel>\r\nFrom: Ann <ann@example.com>\r\nSubject: T\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                             "--b\r\nContent-Type: application/ms-tnef\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                             "bm90IFRORUYgYXQgYWxs\r\n--b--\r\n";
    Dropped(mail, "winmail.eml");
    Passes(3);
    EXPECT_EQ(FileBytes(Intake() / "winmail.eml.bad"), mail);
    EXPECT_EQ(Answered(In()), std::vector<std::u16string>{u"ann@example.com"});
    EXPECT_EQ(Count(Log(), "kept as [" + (Intake() / "winmail.eml.bad").string() + "]"), 1u) << Log();
    EXPECT_TRUE(Names(Intake(), ".ans").empty());
    EXPECT_EQ(FileBytes(Intake() / "loop.eml.bad"), loop);
    EXPECT_EQ(Count(Log(), "is the server itself: it is not answered"), 1u);
}

// A stop while a large mail (within a raised limit) is being read ends the
// pass within a read of 64 KB: the mail stays claimed under its name, no
// half-made file is left, nothing is set aside, and the next run takes it.
TEST_F(DropIntakePrivate, AStopDuringALargeConversionEndsAtOnce)
{
    SetMaxMailSize(0xF0000000u);
    Start();
    Sparse(Drop() / "large.eml", Head("x-receiver: <Bob.555@fax.quorvel>\r\n"), 1LL << 30);
    std::thread pass([&] { rig.thread->ProcessEML(); });
    // Wait for the read to be under way (the line the intake logs as it
    // starts to load the claimed mail).
    while (Count(Log(), "ProcessEML: loading file[") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    rig.thread->stop = true;
    pass.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("[ figures  ] the pass ended %.3f s after the stop\n", seconds);
    EXPECT_LT(seconds, 5.0);
    std::vector<std::string> left = Names(Intake());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with(".tmp.eml")) << left[0];
    EXPECT_EQ(fs::file_size(Intake() / left[0]), 1ULL << 30);
    EXPECT_TRUE(Names(Drop(), ".eml").empty());
}

}  // namespace
