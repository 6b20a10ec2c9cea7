// Tests of the SMS side against another account of the shared group: out
// and in are registered shared folders, and out/sms, a job's storage folder
// or the summary's details file is swapped for a link to a private folder
// or file, a FIFO or a file of someone else. A private 0700 canary folder
// outside must stay name for name and byte for byte as it was, and none of
// its content may be sent or reported.
#include "sms/tests/sms_thread_rig.h"

#include "platform/testing/file_bytes.h"
#include "platform/testing/foreign_lock.h"
#include "service/service_log.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace smstest;
namespace fs = std::filesystem;

constexpr char kSecret[] = "SECRET TEXT";

// Canary - a private folder outside the shared folders, and what it held.
struct Canary {
    fs::path folder;
    std::map<std::string, std::string> before;

    explicit Canary(const fs::path &where) : folder(where)
    {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        Put("precious.db", kSecret);
    }
    void Put(const std::string &name, const std::string &bytes)
    {
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << bytes;
        fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Seal - take the canary's state as it must stay.
    void Seal() { before = Now(); }
    std::map<std::string, std::string> Now() const
    {
        std::map<std::string, std::string> seen;
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            seen[fs::relative(entry.path(), folder).string()] =
                entry.is_symlink() ? "link" : entry.is_directory() ? "folder" : ReadAll(entry.path());
        return seen;
    }
};

struct Running {
    SmsThreadRig rig;
    SimControl sim;
    Canary canary{rig.env.root() / "private"};
    explicit Running(const std::string &xml = kSimEnabled)
    {
        sim.reset();
        rig.Make(xml);
        EXPECT_TRUE(rig.thread->StartWork());
    }
    // SentTexts - every SMS text the simulator was given.
    std::vector<std::u16string> SentTexts()
    {
        std::vector<std::u16string> texts;
        for (uint32_t i = 0; i < sim.sentCount(); ++i) {
            GsmSimSent sent{};
            if (sim.getSent(i, &sent) == 0)
                texts.push_back(sent.text);
        }
        return texts;
    }
};

Job OneNumber(const char *number)
{
    Job job;
    job.recipients.push_back({1, number});
    return job;
}

// A job's storage folder swapped for a link to a private folder that holds
// a file named like the body, for a FIFO or a file, or gone (out/sms renamed
// away with the storages in it, the jobs handed in again): the body is
// opened from the storage folder down, so nothing of the private folder is
// read and nothing blocks; such a job is neither sent nor answered "no
// text" (its body is not known to be empty): it waits, and the job after it
// is sent as usual. A storage that comes back sends its job.
TEST(SmsSharedFolders, AJobStorageThatIsNoFolderOfTheJobIsNeverReadThrough)
{
    struct Case {
        const char *name;
        void (*spoil)(const fs::path &storage, const fs::path &canary);
    } cases[] = {
        {"linked", [](const fs::path &storage, const fs::path &canary) { fs::create_directory_symlink(canary, storage); }},
        {"fifo", [](const fs::path &storage, const fs::path &) { ASSERT_EQ(::mkfifo(storage.c_str(), 0600), 0); }},
        {"file", [](const fs::path &storage, const fs::path &) { std::ofstream(storage) << kSecret; }},
        {"moved", [](const fs::path &storage, const fs::path &) { fs::rename(storage, storage.string() + ".away"); }},
    };
    Running r;
    const fs::path folder = r.rig.env.program() / "out/sms";
    for (const Case &c : cases) {
        r.rig.Place(OneNumber("5550000001"), c.name);
        const fs::path storage = folder / (std::string(c.name) + ".d");
        // The private folder holds what the job names as its body.
        r.canary.Put(fs::path(std::string(c.name) + ".txt").string(), kSecret);
        if (std::string(c.name) != "moved")
            fs::remove_all(storage);
        c.spoil(storage, r.canary.folder);
    }
    r.canary.Seal();
    r.rig.Place(OneNumber("5550000002"), "zlast");

    r.rig.thread->DoWork();
    r.rig.thread->DoWork();
    EXPECT_EQ(r.SentTexts(), std::vector<std::u16string>{u"Meet at noon"});
    EXPECT_EQ(r.canary.Now(), r.canary.before);
    for (const Case &c : cases)
        EXPECT_TRUE(fs::exists(folder / (std::string(c.name) + ".sfm"))) << c.name << " did not wait";
    EXPECT_EQ(r.rig.reports.Snapshot().size(), 0u) << "a job answered without its body";
    for (const std::string &line : r.rig.CsvLines("smsout"))
        EXPECT_EQ(line.find("5550000001"), std::string::npos) << line;

    // The storage moved away comes back: its job goes out, with its text.
    fs::rename(folder / "moved.d.away", folder / "moved.d");
    r.rig.thread->DoWork();
    EXPECT_EQ(r.SentTexts(), (std::vector<std::u16string>{u"Meet at noon", u"Meet at noon"}));
    EXPECT_FALSE(fs::exists(folder / "moved.sfm"));
}

// An SMS job that its owner holds waits alone: a shared flock on the job, or
// a share-mode lock that denies reading the job or its body. Nothing waits
// on the lock and the pass goes on: the free job beside them is sent in the
// same pass. Each held job stays in out/sms as it is (never ".bad", never
// sent without its text), is told of once however many passes find it
// held, and is sent by the first pass after its lock is gone.
TEST(SmsSharedFolders, AJobHeldByItsOwnerWaitsAloneWhileTheOthersAreSent)
{
    using velt::testing::ForeignLockKind;
    struct Case {
        const char *name;
        ForeignLockKind kind;
        bool onBody;
    } cases[] = {
        {"flocked", ForeignLockKind::kFlockShared, false},
        {"unreadable", ForeignLockKind::kDenyRead, false},
        {"bodyheld", ForeignLockKind::kDenyRead, true},
    };
    Running r;
    fs::remove(r.rig.env.program() / "logs/zqmta.csv");
    OpenServiceLog();
    const fs::path folder = r.rig.env.program() / "out/sms";
    std::vector<std::string> held;
    std::vector<std::unique_ptr<velt::testing::ForeignLock>> locks;
    for (const Case &c : cases) {
        Job job = OneNumber("5550000001");
        job.body = c.name;
        held.push_back(r.rig.Place(job, c.name));
        const fs::path target =
            c.onBody ? folder / (std::string(c.name) + ".d") / (std::string(c.name) + ".txt") : fs::path(held.back());
        locks.push_back(std::make_unique<velt::testing::ForeignLock>(target.string(), c.kind));
        ASSERT_TRUE(locks.back()->held()) << c.name;
    }
    Job free = OneNumber("5550000002");
    free.body = "free";
    r.rig.Place(free, "zfree");

    r.rig.thread->DoWork();
    EXPECT_EQ(r.SentTexts(), std::vector<std::u16string>{u"free"});
    r.rig.thread->DoWork();
    EXPECT_EQ(r.SentTexts(), std::vector<std::u16string>{u"free"});
    for (const std::string &job : held) {
        EXPECT_TRUE(fs::exists(job)) << job;
        EXPECT_FALSE(fs::exists(job + ".bad")) << job;
    }

    for (auto &lock : locks)
        lock->Release();
    r.rig.thread->DoWork();
    std::vector<std::u16string> sent = r.SentTexts();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::u16string>{u"bodyheld", u"flocked", u"free", u"unreadable"}));
    CloseServiceLog();
    const std::string log = ReadAll(r.rig.env.program() / "logs/zqmta.csv");
    for (const std::string &job : held) {
        EXPECT_EQ(velt::testing::Count(log, "[" + job + "] waits: "), 1u) << log;
        EXPECT_EQ(velt::testing::Count(log, "[" + job + "] no longer waits"), 1u) << log;
    }
    EXPECT_EQ(velt::testing::Count(log, "SMS jobs cannot be opened for now"), 0u) << log;
}

// out/sms swapped for a link to a private folder holding a whole job, for
// a FIFO, a file, or a folder of someone else holding such a job: it is
// renamed aside at the next pass (told of once), never listed through,
// nothing waits, the private folder stays as it was; a folder of ours is
// made anew, and the job the fax server hands in afterwards is sent.
TEST(SmsSharedFolders, AnOutSmsThatIsNoFolderOfOursIsSetAsideAndMadeAnew)
{
    struct Case {
        const char *what;
        // Puts something at `sms`; `hidden` holds a whole job of the
        // secret (hidden.sfm, hidden.d) to be reached through it.
        void (*spoil)(const fs::path &sms, const fs::path &hidden);
        fs::file_type aside;   // what is found at out/sms.bad
        bool needsRoot;
    } cases[] = {
        {"a link to a private folder",
         [](const fs::path &sms, const fs::path &hidden) { fs::create_directory_symlink(hidden, sms); },
         fs::file_type::symlink, false},
        {"a FIFO", [](const fs::path &sms, const fs::path &) { ASSERT_EQ(::mkfifo(sms.c_str(), 0600), 0); },
         fs::file_type::fifo, false},
        {"a file", [](const fs::path &sms, const fs::path &) { std::ofstream(sms) << kSecret; },
         fs::file_type::regular, false},
        {"a folder of someone else",
         [](const fs::path &sms, const fs::path &hidden) {
             fs::rename(hidden, sms);
             for (const auto &entry : fs::recursive_directory_iterator(sms))
                 ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chown(sms.c_str(), 65534, 65534), 0);
         },
         fs::file_type::directory, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;   // giving a folder to another user needs root
        Running r;
        const fs::path sms = r.rig.env.program() / "out/sms";
        const fs::path hidden = r.canary.folder / "jobs";
        // A complete job, with the secret as its text, moved into the
        // private folder.
        Job secret = OneNumber("5550000009");
        secret.body = kSecret;
        r.rig.Place(secret, "hidden");
        fs::create_directories(hidden);
        for (const char *name : {"hidden.sfm", "hidden.d"})
            fs::rename(sms / name, hidden / name);
        fs::remove(sms);
        c.spoil(sms, hidden);
        r.canary.Seal();

        r.rig.thread->DoWork();
        r.rig.thread->DoWork();
        EXPECT_EQ(r.sim.sentCount(), 0u);
        EXPECT_EQ(r.canary.Now(), r.canary.before);
        EXPECT_EQ(r.rig.Count("E: CGSMServicesThread::DoSMSWork - [" + sms.string() + "] was "), 1u);
        EXPECT_EQ(fs::symlink_status(sms.string() + ".bad").type(), c.aside);
        struct stat st {};
        ASSERT_EQ(::lstat(sms.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid());

        // The next job comes into the new folder and goes out.
        r.rig.Place(OneNumber("5550000002"), "after");
        r.rig.thread->DoWork();
        EXPECT_EQ(r.SentTexts(), std::vector<std::u16string>{u"Meet at noon"});
        EXPECT_EQ(r.rig.Count("CGSMServicesThread::DoSMSWork - [" + sms.string() + "] was "), 1u);
    }
}

// The summary's details file in `in` swapped, after its first failure was
// written to it, for a link to a private file, a FIFO or a file of someone
// else, or removed: nothing is written through or into it from then on, the
// summary still comes with every failure counted but carries none of what
// was put in its place, and the entry put there is left as it is.
TEST(SmsSharedFolders, ADetailsFileSwappedIsNeverWrittenThroughNorReported)
{
    struct Case {
        const char *what;
        // Puts something else at `details`; `canary` is the private file.
        void (*swap)(const fs::path &details, const fs::path &canary);
        fs::file_type left;  // what is at the name afterwards
    } cases[] = {
        {"a link to a private file",
         [](const fs::path &d, const fs::path &canary) { fs::create_symlink(canary, d); }, fs::file_type::symlink},
        {"a FIFO", [](const fs::path &d, const fs::path &) { ASSERT_EQ(::mkfifo(d.c_str(), 0600), 0); },
         fs::file_type::fifo},
        {"a file of someone else",
         [](const fs::path &d, const fs::path &) {
             std::ofstream(d) << "FOREIGN\n";
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
         },
         fs::file_type::regular},
        {"a hard link to a private file",
         [](const fs::path &d, const fs::path &canary) { fs::create_hard_link(canary, d); }, fs::file_type::regular},
        {"nothing", [](const fs::path &, const fs::path &) {}, fs::file_type::not_found},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Running r(R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
                  R"(<rule pattern="*9" result="failure" code="100"/></zqsmscomms>)");
        r.canary.Seal();
        const fs::path privateFile = r.canary.folder / "precious.db";
        std::string swapped;
        r.rig.reports.afterContinue = [&](const std::string &details) {
            if (!swapped.empty())
                return;
            swapped = details;
            fs::remove(details);
            c.swap(details, privateFile);
        };
        Job job;
        job.flags = 0x800000;  // a summary
        for (const char *n : {"5550000019", "5550000029", "5550000039"})
            job.recipients.push_back({1, n});
        r.rig.Place(job, "summary");
        r.rig.thread->DoWork();
        const auto reports = r.rig.reports.WaitFor(1);
        r.rig.thread->EndWork();

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].kind, SmsReport::kSummary);
        EXPECT_EQ(reports[0].total, 3);
        EXPECT_EQ(reports[0].failed, 3);
        EXPECT_EQ(reports[0].detailsFile, "");
        EXPECT_EQ(reports[0].details, "");
        // Only the first failure was written, before the swap.
        EXPECT_EQ(r.rig.reports.continued.size(), 1u);
        EXPECT_EQ(r.canary.Now(), r.canary.before);
        EXPECT_EQ(r.rig.Count("the report details file [" + swapped + "] was replaced"), 1u);
        ASSERT_FALSE(swapped.empty());
        EXPECT_EQ(fs::symlink_status(swapped).type(), c.left);
        if (c.left == fs::file_type::regular) {
            EXPECT_NE(ReadAll(swapped), "");  // left with what it held
        }
    }
}

// The details file is made new, never over an entry, and is readable by
// the service alone; it is removed once the summary is made.
TEST(SmsSharedFolders, TheDetailsFileIsANewPrivateFileRemovedAfterTheSummary)
{
    Running r(R"(<zqsmscomms enabled="1"><service name="Sim"/>)"
              R"(<rule pattern="*9" result="failure" code="100"/></zqsmscomms>)");
    struct stat seen {};
    int statResult = -1;
    r.rig.reports.afterContinue = [&](const std::string &details) {
        statResult = ::lstat(details.c_str(), &seen);
    };
    Job job;
    job.flags = 0x800000;
    for (const char *n : {"5550000019", "5550000029"})
        job.recipients.push_back({1, n});
    r.rig.Place(job, "summary");
    r.rig.thread->DoWork();
    const auto reports = r.rig.reports.WaitFor(1);
    r.rig.thread->EndWork();
    ASSERT_EQ(statResult, 0);
    EXPECT_TRUE(S_ISREG(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    EXPECT_EQ(seen.st_nlink, 1u);
    EXPECT_EQ(reports[0].details, "5550000019\n5550000029\n");
    EXPECT_FALSE(fs::exists(reports[0].detailsFile));
}

// A job that cannot be read is renamed "<job>.bad", never over an entry of
// that name: then it is left where it is and told of once.
TEST(SmsSharedFolders, AnUnreadableJobNeverReplacesAnEntryNamedLikeItsSetAsideName)
{
    struct Case {
        const char *what;
        bool badTaken;
    } cases[] = {
        {"the name is free: renamed", false},
        {"the name is taken: left and told of once", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Running r;
        const fs::path job = r.rig.env.program() / "out/sms/broken.sfm";
        std::ofstream(job) << "not a job";
        if (c.badTaken)
            std::ofstream(job.string() + ".bad") << "an earlier one";
        r.rig.thread->DoWork();
        r.rig.thread->DoWork();
        r.rig.thread->DoWork();
        EXPECT_EQ(fs::exists(job), c.badTaken);
        EXPECT_EQ(ReadAll(job.string() + ".bad"), c.badTaken ? "an earlier one" : "not a job");
        EXPECT_EQ(r.rig.Count("E: CGSMServicesThread::ProcessSMS - Failed to open FFM file. [" + job.string() + "]"),
                  1u);
        EXPECT_EQ(r.sim.sentCount(), 0u);
    }
}

// A FIFO named like a job is no job: the scan neither takes nor waits on it.
TEST(SmsSharedFolders, AFifoNamedLikeAJobIsNeverWaitedOn)
{
    Running r;
    const fs::path sms = r.rig.env.program() / "out/sms";
    ASSERT_EQ(::mkfifo((sms / "fifo.sfm").c_str(), 0600), 0);
    r.rig.Place(OneNumber("5550000002"), "zlast");
    r.rig.thread->DoWork();
    EXPECT_EQ(r.SentTexts(), std::vector<std::u16string>{u"Meet at noon"});
    EXPECT_EQ(fs::symlink_status(sms / "fifo.sfm").type(), fs::file_type::fifo);
}

// out/sms filled with entries named like jobs that are no files (links to
// a private file), more than the job listing takes in one pass: each pass
// passes over the entries met before, so a job among them is sent within
// as many passes as the flood fills listings, never held back for good by
// where it lies in the folder; nothing of the private file is read.
TEST(SmsSharedFolders, AFloodOfEntriesThatAreNoJobsHoldsNoJobBack)
{
    Running r;
    const fs::path sms = r.rig.env.program() / "out/sms";
    r.rig.Place(OneNumber("5550000003"), "real");
    r.canary.Seal();
    const int kFlood = 25000;   // two and a half listings of 10,000
    for (int i = 0; i < kFlood; ++i)
        fs::create_symlink(r.canary.folder / "precious.db", sms / ("flood" + std::to_string(i) + ".sfm"));

    for (int pass = 0; pass < 3; ++pass)
        r.rig.thread->DoWork();
    EXPECT_EQ(r.SentTexts(), std::vector<std::u16string>{u"Meet at noon"});
    EXPECT_FALSE(fs::exists(sms / "real.sfm"));
    EXPECT_EQ(r.canary.Now(), r.canary.before);
    EXPECT_TRUE(fs::is_symlink(sms / "flood0.sfm"));
}

}  // namespace
