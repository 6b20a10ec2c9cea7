// Tests of the download thread against another account of the shared group:
// entries it puts where the thread keeps its own files (a mail's commit
// record, the normalised file of a claimed source) and drop files with a
// second name. The sink-drop, outgoing and in folders are registered as
// shared folders (download_rig.h); a private folder outside stands for what
// the other account must never reach, and stays as it was.
#include "gateway/download_thread.h"

#include "gateway/mail_commit.h"
#include "gateway/tests/download_rig.h"
#include "gateway/tests/pass_counting_thread.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/foreign_lock.h"
#include "platform/testing/temp_env.h"
#include "service/service_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using velt::testing::FileBytes;

using velt::testing::Count;

namespace {

std::string FaxMail(const std::string &number)
{
    return "x-receiver: <Bob." + number +
           "@fax.quorvel>\r\nFrom: Ann <ann@example.com>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\nhello\r\n";
}

// Snapshot - every name below a folder with the bytes of each file (and
// the target of each link), for a before-and-after comparison.
std::map<std::string, std::string> Snapshot(const fs::path &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink())
            out[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            out[name] = FileBytes(e.path());
        else
            out[name] = "(folder)";
    }
    return out;
}

// LongName - a name of 255 bytes ending "<n>.eml": "<name>.bad" is too long
// for the file system, so such an entry can only be left in place.
std::string LongName(int n)
{
    std::string tail = std::to_string(n) + ".eml";
    return std::string(255 - tail.size(), 'x') + tail;
}

// MsSince - milliseconds since `start`, for the figures a test reports.
long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class DownloadSharedFoldersTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    DownloadRig<CDownloadThread> rig;
    fs::path canary;
    std::map<std::string, std::string> canaryBefore;

    void SetUp() override
    {
        fs::create_directories(Drop());
        canary = env.root() / "canary";
        fs::create_directories(canary / "inner");
        std::ofstream(canary / "precious.db") << "From: <x@example.com>\r\n\r\nPRIVATE TEXT\r\n";
        std::ofstream(canary / "inner" / "key.pem") << "PRIVATE KEY";
        fs::permissions(canary / "precious.db", fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(canary, fs::perms::owner_all);
        canaryBefore = Snapshot(canary);
        rig.Start();
        ASSERT_TRUE(rig.config.Save(nullptr));
        OpenServiceLog();
    }
    void TearDown() override
    {
        CloseServiceLog();
        EXPECT_EQ(Snapshot(canary), canaryBefore);
        for (const auto &e : fs::recursive_directory_iterator(Out())) {
            if (e.is_regular_file() && !e.is_symlink()) {
                EXPECT_EQ(FileBytes(e.path()).find("PRIVATE"), std::string::npos) << e.path();
            }
        }
    }

    fs::path Drop() const { return env.program() / "SinkDrop"; }
    fs::path Out() const { return env.program() / "out"; }
    std::string Log() const { return FileBytes(env.program() / "logs" / "zqmta.csv"); }

    fs::path Dropped(const std::string &mail, const std::string &name)
    {
        fs::path tmp = Drop() / (name + ".part");
        std::ofstream(tmp, std::ios::binary) << mail;
        fs::rename(tmp, Drop() / name);
        return Drop() / name;
    }
    size_t Jobs() const
    {
        return static_cast<size_t>(std::count_if(fs::directory_iterator(Out()), fs::directory_iterator(), [](const auto &e) {
            return e.path().extension() == ".sfm";
        }));
    }
};

// Entries another account puts under the name of a mail's commit record (a
// file the thread writes itself, "<mail>.cmt"): a FIFO is never waited on,
// a link never followed, and each is set aside once; the mail beside it is
// converted in the same pass. One that cannot be set aside (its ".bad" name
// is taken) is left, told of once however many passes see it, and only its
// own mail waits: the pass goes on and a mail dropped later is converted at
// once, with no pause for a passing fault.
TEST_F(DownloadSharedFoldersTest, EntriesUnderACommitRecordsNameAreSetAsideOnceAndNoPassWaits)
{
    struct Case {
        const char *mail;
        std::function<void(const fs::path &record)> make;
        bool setAside;
    } cases[] = {
        {"fifo.rsa", [](const fs::path &r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); }, true},
        {"link.rsa", [&](const fs::path &r) { fs::create_symlink(canary / "precious.db", r); }, true},
        {"folder-link.rsa", [&](const fs::path &r) { fs::create_symlink(canary, r); }, true},
        {"folder.rsa", [](const fs::path &r) { fs::create_directories(r / "x"); }, true},
        {"stuck.rsa",
         [](const fs::path &r) {
             fs::create_directories(r);
             std::ofstream(r.string() + ".bad") << "an earlier record set aside";
         },
         false},
    };
    for (const Case &c : cases)
        c.make(mailcommit::RecordPath((Drop() / c.mail).string()));
    for (const Case &c : cases)
        Dropped(FaxMail("5551000"), c.mail);

    rig.RunPasses();
    rig.RunPasses();
    Dropped(FaxMail("5552000"), "later.eml");
    rig.RunPasses();

    const std::string log = Log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mail);
        fs::path record = mailcommit::RecordPath((Drop() / c.mail).string());
        EXPECT_EQ(Count(log, "[" + record.string() + "] is no commit record of this MTA"), 1u) << log;
        EXPECT_EQ(fs::exists(Drop() / c.mail), !c.setAside);   // converted, or waiting beside the entry
        EXPECT_EQ(fs::exists(fs::symlink_status(record)), !c.setAside);
    }
    EXPECT_EQ(Jobs(), std::size(cases));   // each set-aside mail's job and the later one
    EXPECT_EQ(Count(log, "the mail stays and is tried again later"), 0u) << log;   // no pass stopped
}

// A mail that another account holds waits alone: a shared flock on it, or
// a share-mode lock that denies reading it or deleting it (its claim is a
// rename), on a dropped ".eml" or on a mail file dropped ready for the
// conversion. Nothing waits on the lock and no pass stops: the free mail
// dropped beside them becomes its job in the same pass. Each held mail stays
// under its name (never ".bad"), is told of once however many passes find
// it held, and is converted by the first pass after its lock is gone.
TEST_F(DownloadSharedFoldersTest, AMailHeldByAnotherAccountWaitsAloneWhileTheOthersGoOn)
{
    using velt::testing::ForeignLockKind;
    struct Case {
        const char *name;
        ForeignLockKind kind;
    } cases[] = {
        {"flocked.eml", ForeignLockKind::kFlockShared},
        {"unreadable.eml", ForeignLockKind::kDenyRead},
        {"undeletable.eml", ForeignLockKind::kDenyDelete},
        {"flocked.rsa", ForeignLockKind::kFlockShared},
        {"unreadable.rsa", ForeignLockKind::kDenyRead},
    };
    std::vector<std::unique_ptr<velt::testing::ForeignLock>> locks;
    for (const Case &c : cases) {
        fs::path mail = Dropped(FaxMail("5551000"), c.name);
        locks.push_back(std::make_unique<velt::testing::ForeignLock>(mail.string(), c.kind));
        ASSERT_TRUE(locks.back()->held()) << c.name;
    }
    Dropped(FaxMail("5552000"), "free.eml");

    rig.RunPasses();
    EXPECT_EQ(Jobs(), 1u);   // the free mail, in the first pass
    rig.RunPasses();
    std::string log = Log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fs::exists(Drop() / c.name));
        EXPECT_FALSE(fs::exists(Drop() / (std::string(c.name) + ".bad")));
        EXPECT_EQ(Count(log, "[" + (Drop() / c.name).string() + "] waits: "), 1u) << log;
    }
    EXPECT_EQ(Jobs(), 1u);
    EXPECT_EQ(Count(log, "stopped"), 0u) << log;

    for (auto &lock : locks)
        lock->Release();
    rig.RunPasses();
    log = Log();
    EXPECT_EQ(Jobs(), 1u + std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fs::exists(Drop() / c.name));
        EXPECT_EQ(Count(log, "[" + (Drop() / c.name).string() + "] no longer waits"), 1u) << log;
    }
    EXPECT_TRUE(fs::is_empty(Drop()) || std::all_of(fs::directory_iterator(Drop()), fs::directory_iterator(),
                                                   [](const auto &e) { return e.is_directory(); }));
}

// PassCountingThread - a download thread that says when each pass has
// ended. The rig has started its work already.
class PassCountingThread : public PassCounting<CDownloadThread> {
public:
    using PassCounting::PassCounting;
    ~PassCountingThread() override { Close(); }
    BOOL StartWork() override { return started_.exchange(true) ? TRUE : CDownloadThread::StartWork(); }

private:
    std::atomic<bool> started_{false};
};

// A stop ends at once whatever another account holds: with a shared flock
// held for good on one dropped mail and a deny lock on another, the running
// thread's passes end (the free mail is taken), and its stop returns well
// within 5 s.
TEST(DownloadSharedFoldersStop, AStopEndsAtOnceWhateverAnotherAccountHolds)
{
    velt::testing::TempEnv env;
    DownloadRig<PassCountingThread> rig;
    rig.Start();
    const fs::path drop = env.program() / "SinkDrop";
    auto dropped = [&](const std::string &name) {
        std::ofstream(drop / (name + ".part"), std::ios::binary) << FaxMail("5551000");
        fs::rename(drop / (name + ".part"), drop / name);
        return (drop / name).string();
    };
    velt::testing::ForeignLock flocked(dropped("flocked.eml"), velt::testing::ForeignLockKind::kFlockShared);
    velt::testing::ForeignLock denied(dropped("denied.eml"), velt::testing::ForeignLockKind::kDenyRead);
    ASSERT_TRUE(flocked.held() && denied.held());
    dropped("free.eml");

    ASSERT_TRUE(rig.thread->Create(0, nullptr, 10));
    rig.thread->Resume();
    rig.thread->WaitForPasses(3);
    const auto asked = std::chrono::steady_clock::now();
    rig.thread->Stop(TRUE);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(drop / "flocked.eml"));
    EXPECT_TRUE(fs::exists(drop / "denied.eml"));
    EXPECT_FALSE(fs::exists(drop / "free.eml"));
}

// A source claimed by an earlier version in the sink-drop folder itself
// ("<hex>.tmp.eml") beside something else under its normalised file's name
// (a link, a FIFO, a folder) is never dropped for it: it is claimed into the
// private folder as any mail and converted; the entry is never read as the
// mail (set aside, or left where it is).
TEST_F(DownloadSharedFoldersTest, SomethingElseUnderANormalisedFilesNameNeverCostsTheSource)
{
    struct Case {
        const char *hex;
        std::function<void(const fs::path &)> make;
    } cases[] = {
        {"00000000000000000000000000000001", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"00000000000000000000000000000002", [&](const fs::path &p) { fs::create_symlink(canary / "precious.db", p); }},
        {"00000000000000000000000000000003", [](const fs::path &p) { fs::create_directories(p); }},
    };
    for (const Case &c : cases) {
        std::ofstream(Drop() / (std::string(c.hex) + ".tmp.eml")) << FaxMail("5553000");
        c.make(Drop() / (std::string(c.hex) + ".tmp.rsa"));
    }
    rig.RunPasses();
    rig.RunPasses();

    const std::string log = Log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        fs::path ready = Drop() / (std::string(c.hex) + ".tmp.rsa");
        EXPECT_TRUE(fs::exists(fs::symlink_status(ready)) || fs::exists(fs::symlink_status(ready.string() + ".bad")))
            << log;
        EXPECT_FALSE(fs::exists(Drop() / (std::string(c.hex) + ".tmp.eml")));
    }
    EXPECT_EQ(Jobs(), std::size(cases));
}

// A drop file with a second name may still be being published (linked in,
// its first name not yet removed): it is left where it is and unread, told
// of once however many passes see it, and taken as any mail once it has
// one name. Its content reaches no job while it has two.
TEST_F(DownloadSharedFoldersTest, AFileWithTwoNamesIsLeftUntilItHasOne)
{
    const fs::path first = env.root() / "publishing.part";
    std::ofstream(first) << FaxMail("5554000");
    const fs::path eml = Drop() / "linked.eml";
    fs::create_hard_link(first, eml);

    rig.RunPasses();
    rig.RunPasses();
    rig.RunPasses();
    EXPECT_TRUE(fs::exists(eml));
    EXPECT_FALSE(fs::exists(Drop() / "linked.eml.bad"));
    EXPECT_EQ(Jobs(), 0u);
    EXPECT_EQ(Count(Log(), "[" + eml.string() + "] is a file with 2 links"), 1u) << Log();

    fs::remove(first);   // the writer finishes: one name left
    rig.RunPasses();
    EXPECT_FALSE(fs::exists(eml));
    EXPECT_EQ(Jobs(), 1u);
    EXPECT_EQ(Count(Log(), "[" + eml.string() + "] is a file with"), 1u) << Log();
}

// A member of the group fills the sink-drop folder with entries the intake
// can only leave in place (links whose ".bad" name would be too long), more
// than any fixed bound of remembered entries: each is told of once however
// many passes see it, and mail dropped behind them is all taken in the
// next pass; the passes cost what the entries cost, one look each.
TEST_F(DownloadSharedFoldersTest, AFloodOfEntriesLeftInPlaceIsToldOfOnceAndHoldsUpNoMail)
{
    const int kFlood = 10500;
    for (int i = 0; i < kFlood; ++i)
        fs::create_symlink(canary / "precious.db", Drop() / LongName(i));
    auto start = std::chrono::steady_clock::now();
    rig.RunPasses();
    const long long firstMs = MsSince(start);
    for (int i = 0; i < 10; ++i)
        Dropped(FaxMail("555700" + std::to_string(i)), "real" + std::to_string(i) + ".eml");
    start = std::chrono::steady_clock::now();
    rig.RunPasses();
    const long long mailMs = MsSince(start);
    EXPECT_EQ(Jobs(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(fs::exists(Drop() / ("real" + std::to_string(i) + ".eml"))) << i;
    start = std::chrono::steady_clock::now();
    rig.RunPasses();
    const long long quietMs = MsSince(start);

    const std::string log = Log();
    EXPECT_EQ(Count(log, "not a mail file: left in place and not read"), size_t(kFlood));
    EXPECT_TRUE(fs::is_symlink(Drop() / LongName(0)));
    EXPECT_TRUE(fs::is_symlink(Drop() / LongName(kFlood - 1)));
    std::printf("[ figures  ] %d entries left in place: first pass %lld ms, pass with 10 mails %lld ms, "
                "quiet pass %lld ms\n",
                kFlood, firstMs, mailMs, quietMs);
}

// BirthOf - the birth time of the entry at `path` itself (0 when unknown).
uint64_t BirthOf(const fs::path &path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0)
        return 0;
    return uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

// An entry left in place is passed over only while it stays: a mail that
// takes its name later (the entry renamed away by its owner and a mail put
// there) is another entry, and is taken in like any mail.
TEST_F(DownloadSharedFoldersTest, AMailThatTakesTheNameOfAnEntryLeftInPlaceIsTaken)
{
    const fs::path eml = Drop() / "swap.eml";
    fs::create_symlink(canary / "precious.db", eml);
    std::ofstream(Drop() / "swap.eml.bad") << "an earlier entry set aside";
    rig.RunPasses();
    rig.RunPasses();
    EXPECT_EQ(Count(Log(), "[" + eml.string() + "] is a symbolic link, not a mail file: left in place"), 1u);

    // The mail is born at another tick than the link (file times move in
    // clock ticks), as any mail written later is.
    const fs::path part = Drop() / "swap.part";
    do {
        fs::remove(part);
        std::ofstream(part) << FaxMail("5557200");
    } while (BirthOf(part) == BirthOf(eml));
    fs::rename(part, eml);
    rig.RunPasses();
    EXPECT_FALSE(fs::exists(fs::symlink_status(eml)));
    EXPECT_EQ(Jobs(), 1u);
}

// StoppingThread - a download thread whose stop is asked for once the
// passes have looked at the stop flag `stopAt` times.
class StoppingThread : public CDownloadThread {
public:
    using CDownloadThread::CDownloadThread;
    BOOL IsStopRequested() override { return ++asked >= stopAt; }
    std::atomic<int> asked{0};
    int stopAt = INT_MAX;
};

// A stop that comes while a pass lists a flooded folder ends the pass at
// once: the listing looks at the stop as it goes, and nothing more is
// taken or told of; the next run takes the mail.
TEST(DownloadFlood, AStopDuringAFloodedPassEndsItAtOnce)
{
    velt::testing::TempEnv env;
    DownloadRig<StoppingThread> rig;
    rig.Start();
    ASSERT_TRUE(rig.config.Save(nullptr));
    OpenServiceLog();
    const fs::path drop = CDownloadThread::SinkDropFolder();
    const int kFlood = 10500;
    for (int i = 0; i < kFlood; ++i)
        fs::create_symlink(env.root() / "elsewhere", drop / LongName(i));
    std::ofstream(drop / "real.eml") << FaxMail("5557100");

    rig.thread->stopAt = 20;   // about 2,600 entries into the listing
    auto start = std::chrono::steady_clock::now();
    rig.RunPasses();
    const long long stoppedMs = MsSince(start);
    EXPECT_GE(rig.thread->asked.load(), 20);
    const std::string log = FileBytes(env.program() / "logs" / "zqmta.csv");
    EXPECT_EQ(Count(log, "left in place"), 0u);
    EXPECT_TRUE(fs::exists(drop / "real.eml"));

    rig.thread->stopAt = INT_MAX;
    start = std::chrono::steady_clock::now();
    rig.RunPasses();
    const long long wholeMs = MsSince(start);
    EXPECT_FALSE(fs::exists(drop / "real.eml"));
    CloseServiceLog();
    std::printf("[ figures  ] %d entries: a pass stopped in its listing %lld ms, a whole pass %lld ms\n", kFlood,
                stoppedMs, wholeMs);
}

}  // namespace
