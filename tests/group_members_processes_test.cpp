// Black-box tests of what the two roles that share the MTA's folders can do
// to it, through the running demo (zqmta, faxsim, the GSM simulator and the
// SMTP sink, as scripts/demo.sh starts them; zqmta runs as root, or as an
// account of its own where a row says so).
//
// Each test makes two system groups and two non-root users: the drop writer
// (the mail server's pipe user) in the drop group, which SinkDrop is given
// to, and the fax server in the exchange group, which `in` and `out` are
// given to. One row of the table does one hostile act as the account the act
// belongs to: it locks its own mail or job, pre-takes the names the MTA is
// about to make, takes every set-aside name, renames the MTA's folders,
// floods SinkDrop with entries left in place, plants an unreadable commit
// record, leaves a storage tree too deep to remove, or writes where its role
// has no business. Where the folder modes forbid the act, the row asserts
// that the kernel refuses it to the account; where the MTA must handle it,
// that it is told of once while the state stands.
//
// Then, in every row and with the hostile state still standing: fax and SMS
// mail dropped by the drop writer in two rounds (the second once the first
// is answered, so the MTA passes over the hostile state more than once) is
// answered exactly once, none of it is left in SinkDrop or renamed ".bad",
// and SIGTERM ends the demo within 5 s (measured; the wait is on the
// process's end).
#include "platform/files/file_share.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"
#include "tests/demo_rig.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using namespace demorig::flow;
using velt::testing::TestAccount;
using velt::testing::TestGroup;
using velt::testing::WaitFor;

// The folders the MTA keeps in `in`.
const char *const kKeptFolders[] = {"emailqueue", "undeliverable", "unprocessed", "staging"};
// What a member's file in place of one of the MTA's folders holds.
const std::string kMembersFile = "the fax server's file";
// How many set-aside names ("<name>.bad", "<name>.bad.1", ...) a member takes.
constexpr int kSetAsideNames = 100;
// Entries of the flood whose every entry must be told of once (more than
// the MTA ever remembered of entries left in place, few enough that the
// service log keeps all the lines of one pass over them).
constexpr int kFloodEntries = 15000;
// Entries of the flood that no mail may wait behind: half as many again as
// one listing of SinkDrop takes (100,000), so that in directory order a
// third of the mail dropped after it would come beyond such a listing.
constexpr int kListingFloodEntries = 150000;
// Fax mails dropped right after that flood.
constexpr int kMailsAfterTheFlood = 8;
// Levels of the storage tree that is too deep to remove.
constexpr int kTreeDepth = 80;
// How far ahead of a name the MTA made the member pre-takes numbered names.
constexpr unsigned kNamesAhead = 3000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer build runs the MTA several times slower: its stop is given as
// much more time, and the flood beyond one listing (whose first pass takes
// minutes there) is left to the normal build.
constexpr int kSlowdown = 4;
constexpr bool kSanitized = true;
#else
constexpr int kSlowdown = 1;
constexpr bool kSanitized = false;
#endif
// The longest a stop may take, whatever the members hold.
constexpr auto kStopLimit = std::chrono::seconds(5 * kSlowdown);
// Lines of the MTA's logs that say a whole pass stopped (a passing fault of
// the machine: the intake, the result jobs, the SMS jobs): another
// account's state must never cause one.
const char *const kOutageTexts[] = {"the mail stays and is tried again later",
                                    "they are tried again on the next passes", "SMS jobs cannot be opened for now"};

bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

// ---------------------------------------------------------------------------
// The accounts.

// BecomeWithGroups - this process becomes `account`, in its own group and
// the groups `also` (the MTA's user is a member of both groups, to give
// them the folders).
bool BecomeWithGroups(const TestAccount &account, std::vector<gid_t> also)
{
    also.insert(also.begin(), account.gid());
    return setgroups(also.size(), also.data()) == 0 && setresgid(account.gid(), account.gid(), account.gid()) == 0 &&
           setresuid(account.uid(), account.uid(), account.uid()) == 0;
}

// ---------------------------------------------------------------------------
// Steps of an account (plain system calls: they run in the forked process).

// Errno - the errno of a call that failed, 0 when it succeeded.
int Errno(int result) { return result == 0 ? 0 : errno; }

// MakeFile - a new file at `at` holding `text`; its descriptor (open for
// reading and writing), -1 when it could not be made whole.
int MakeFile(const fs::path &at, const std::string &text, mode_t mode = 0660)
{
    const int fd = open(at.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 && write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Signal - the file `ready` made, for the test that waits on it.
void Signal(const fs::path &ready) { close(open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660)); }

// HoldDenyLocks - on `fd` (open for reading), the read locks by which an
// open of the file layer says that it denies reading, writing and deleting
// to every other open: the bytes after the access bytes at the top of the
// lockable range.
bool HoldDenyLocks(int fd)
{
    for (int k = 0; k < 3; ++k) {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = velt::platform::kLockableEnd + 8 + k;
        fl.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
            return false;
    }
    return true;
}

// HoldForever - the process keeps what it holds until the test kills it.
[[noreturn]] void HoldForever()
{
    for (;;)
        pause();
}

// TrailingHex - where the run of hex digits that ends `stem` begins.
size_t TrailingHex(const std::string &stem)
{
    size_t at = stem.size();
    while (at > 0 && std::isxdigit(uint8_t(stem[at - 1])))
        --at;
    return at;
}

// PreTakeNames - inotify on `out` until `stop` exists: for every draft
// "<stem>.sf_" another account makes, a folder "<stem>.sfm" under the name
// the draft is about to be committed to; for the first name made whose stem
// ends in 8 or more hex digits, folders "<prefix><N+1 .. N+kNamesAhead>.d"
// and ".sf_" (N the last 8 digits), as if names were counted up. `taken` is
// made once a draft's name was pre-taken.
int PreTakeNames(const fs::path &out, const fs::path &ready, const fs::path &taken, const fs::path &stop)
{
    bool counted = false;
    return WatchNamesMade(out, stop, [&] { Signal(ready); }, [&](const std::string &name) {
        struct stat st {};
        if (lstat((out / name).c_str(), &st) != 0 || st.st_uid == getuid())
            return;
        const std::string stem = name.substr(0, name.find('.'));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sf_") == 0 &&
            mkdir((out / (name.substr(0, name.size() - 4) + ".sfm")).c_str(), 0770) == 0)
            Signal(taken);
        const size_t hex = TrailingHex(stem);
        if (!counted && stem.size() - hex >= 8) {
            counted = true;
            const std::string prefix = stem.substr(0, stem.size() - 8);
            const unsigned long base = std::stoul(stem.substr(stem.size() - 8), nullptr, 16);
            for (unsigned k = 1; k <= kNamesAhead; ++k) {
                char next[16];
                std::snprintf(next, sizeof next, "%08lX", (base + k) & 0xFFFFFFFFul);
                mkdir((out / (prefix + next + ".d")).c_str(), 0770);
                mkdir((out / (prefix + next + ".sf_")).c_str(), 0770);
            }
        }
    });
}

// MakeTree - `depth` nested folders "deeptree" below the folder `top`.
bool MakeTree(const fs::path &top, int depth)
{
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < depth; ++level) {
        const int next = mkdirat(fd, "deeptree", 0770) == 0
                             ? openat(fd, "deeptree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        close(fd);
        fd = next;
    }
    return fd >= 0 && close(fd) == 0;
}

// ---------------------------------------------------------------------------
// What the tests look at.

fs::file_type KindOf(const fs::path &path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}


uid_t OwnerOf(const fs::path &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// FilesHolding - how many regular files in `folder` hold just `text`.
size_t FilesHolding(const fs::path &folder, const std::string &text)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        n += KindOf(e.path()) == fs::file_type::regular && Read(e.path()) == text;
    return n;
}

// NamesIn - the names in `folder`.
std::vector<std::string> NamesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}


// LogLines - the lines of the MTA's logs (logs/*, older halves included),
// by log: "zqmta.csv" holds the lines of zqmta.csv and zqmta.1.csv.
std::map<std::string, std::vector<std::string>> LogLines(const fs::path &program)
{
    std::map<std::string, std::vector<std::string>> logs;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(program / "logs", ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());  // "x.1.csv" before "x.csv"
    for (const fs::path &file : files) {
        std::string name = file.filename().string();
        const size_t older = name.find(".1.");
        if (older != std::string::npos)
            name.erase(older, 2);
        std::istringstream lines(Read(file));
        for (std::string line; std::getline(lines, line);)
            logs[name].push_back(line);
    }
    return logs;
}

// Tells - whether a line of a log is a warning or an error: what the MTA
// tells of (its information lines trace every pass).
bool Tells(const std::string &line)
{
    return line.find(",Warning,") != std::string::npos || line.find(",Error,") != std::string::npos;
}

// ToldOnce - "" when some log of the MTA has exactly one warning or error
// naming `text` and no log more; else what the logs hold of it.
std::string ToldOnce(const fs::path &program, const std::string &text)
{
    int once = 0, more = 0;
    std::string seen;
    for (const auto &[log, lines] : LogLines(program)) {
        int n = 0;
        for (const std::string &line : lines)
            if (Tells(line) && line.find(text) != std::string::npos) {
                ++n;
                seen += log + ": " + line + "\n";
            }
        once += n == 1;
        more += n > 1;
    }
    return once >= 1 && more == 0 ? "" : "[" + text + "] is not told of once in every log that tells of it:\n" +
                                             (seen.empty() ? "(no line)\n" : seen);
}

// LogTails - the last lines of each log of the MTA and of faxsim's, for a
// failure's message.
std::string LogTails(const fs::path &demo)
{
    constexpr size_t kLines = 60;
    std::string out;
    for (const auto &[log, lines] : LogLines(demo / "program")) {
        out += "--- logs/" + log + "\n";
        for (size_t i = lines.size() > kLines ? lines.size() - kLines : 0; i < lines.size(); ++i)
            out += lines[i] + "\n";
    }
    return out + "--- ltmta.txt\n" + Read(demo / "program" / "ltmta.txt") + "--- faxsim.log\n" +
           Read(demo / "faxsim.log");
}

// Outages - the lines of the MTA's logs that say a pass stopped.
std::string Outages(const fs::path &program)
{
    std::string found;
    for (const auto &[log, lines] : LogLines(program))
        for (const std::string &line : lines)
            for (const char *text : kOutageTexts)
                if (line.find(text) != std::string::npos)
                    found += log + ": " + line + "\n";
    return found;
}

std::string ResultAnswer(const std::string &subject) { return "Subject: " + subject + "\r\n"; }

// ---------------------------------------------------------------------------
// The fixture.

class GroupMembers;

// HostileAct - one row: what an account does (asserting the kernel's
// refusals as it goes), and what the MTA shows of it while it stands, after
// the mail of both rounds is answered.
struct HostileAct {
    const char *name;
    void (GroupMembers::*act)();
    void (GroupMembers::*told)();
    bool mtaAsAccount = false;  // zqmta (the whole demo) runs as a non-root account in both groups
};

void PrintTo(const HostileAct &row, std::ostream *os) { *os << row.name; }

// A mail that must be answered exactly once and never set aside.
struct GoodMail {
    std::string name;    // its name in SinkDrop, without ".eml"
    std::string answer;  // text of its answer in the sink
};

class GroupMembers : public DemoTest, public ::testing::WithParamInterface<HostileAct> {
public:
    // The rows (each asserts as it goes; see the table below).
    void LockEntriesWithFlock();
    void TellsOfFlockedEntriesOnce();
    void LockEntriesWithDenyLocks();
    void TellsOfDenyLockedEntriesOnce();
    void PreTakeTheNamesOfJobs();
    void PreTookANameAndNothingStopped();
    void TakeEverySetAsideName();
    void SetTheKeptEntriesAsideOnce();
    void RenameTheKeptFolders();
    void KeptFoldersStayTheMtas();
    void ReplaceTheSmsFolderByAFile();
    void RenewedTheSmsFolderOnce();
    void FloodSinkDropWithLinks();
    void TellsOfEachFloodEntryOnce();
    void FloodBeyondOneListing();
    void NothingMoreToTell();
    void PlantAnUnreadableCommitRecord();
    void TellsOfTheRecordOnceAndStopsNothing();
    void LeaveAStorageTreeTooDeep();
    void LeaveATreeTooDeepItsAsideNamesTaken();
    void TellsOfTheTreeOnce();
    void WriteOutsideTheDropRole();
    void NothingOfTheDropWriterInInOrOut();
    void NameEntriesWithControlCharacters();
    void TellsOfEachOddNameOnceAndLeavesIt();

protected:
    TestGroup dropGroup{"zqgd"}, exchangeGroup{"zqgx"};
    std::unique_ptr<TestAccount> drop, exchange, mtaAccount;  // the drop writer, the fax server, zqmta's user
    fs::path dropHome, exchangeHome;
    uid_t mtaUid = 0;
    std::vector<pid_t> accountProcesses;
    std::vector<GoodMail> goodMails;
    std::vector<fs::path> keptMails;  // good mails the members hold: kept, never ".bad"
    ino_t undeliverableInode = 0;  // in/undeliverable when the fax server tried to rename it
    std::set<std::string> planted;  // the kept folders of `in` that were missing, a file put in their place

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs as root only: it makes groups and users and acts as them";
        drop = std::make_unique<TestAccount>("zqgdw", dropGroup);
        exchange = std::make_unique<TestAccount>("zqgxf", exchangeGroup);
        ASSERT_TRUE(drop->made() && exchange->made()) << "groupadd or useradd failed";
        if (GetParam().mtaAsAccount) {
            mtaAccount = std::make_unique<TestAccount>("zqgm");
            ASSERT_TRUE(mtaAccount->made()) << "groupadd or useradd failed";
            mtaUid = mtaAccount->uid();
        }
        // The accounts reach the demo's folders (not the machine root).
        fs::permissions(env.root(), fs::perms(0711));
        fs::create_directories(program);
        fs::permissions(demo, fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
        dropHome = MakeHome(*drop);
        exchangeHome = MakeHome(*exchange);
        // faxsim is the fax server of the exchange group; a demo that runs as
        // the MTA's account cannot start it as another one.
        if (GetParam().mtaAsAccount)
            faxsimAsScriptsUser = true;
        else
            faxUser = exchange->name();
        Configure();
        if (mtaAccount) {
            const std::vector<gid_t> both{dropGroup.gid(), exchangeGroup.gid()};
            Start([this, both] { return BecomeWithGroups(*mtaAccount, both); });
        } else {
            Start();
        }
        // The folder modes: SinkDrop the MTA's, the drop group may create
        // but not list; in and out the exchange group's, in sticky.
        struct Expected {
            const char *folder;
            gid_t group;
            unsigned mode;
        };
        for (const Expected &e : {Expected{"SinkDrop", dropGroup.gid(), 03730},
                                  Expected{"in", exchangeGroup.gid(), 03770},
                                  Expected{"out", exchangeGroup.gid(), 02770}}) {
            struct stat st {};
            ASSERT_EQ(stat((program / e.folder).c_str(), &st), 0) << e.folder;
            EXPECT_EQ(st.st_uid, mtaUid) << e.folder << " is not the MTA's";
            EXPECT_EQ(st.st_gid, e.group) << e.folder << " is not given to its group";
            EXPECT_EQ(Octal(st.st_mode & 07777), Octal(e.mode)) << e.folder;
        }
        ASSERT_FALSE(HasFailure()) << "the folders are not given to the two groups";
    }

    // TearDown - the accounts' processes ended, the demo stopped (killed
    // when the stop hangs).
    void TearDown() override
    {
        for (pid_t pid : accountProcesses) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        int status = -1;
        if (run && !run->EndWaiting(SIGTERM, status, 10000))
            run->End(SIGKILL);
        run.reset();
    }

    void Flood(int entries);
    void LeaveATreeTooDeep(bool takeAsideNames);

    // MakeHome - a folder of the account's own beside the demo.
    fs::path MakeHome(const TestAccount &account)
    {
        const fs::path home = env.root() / account.name();
        fs::create_directories(home);
        EXPECT_EQ(chown(home.c_str(), account.uid(), account.gid()), 0);
        fs::permissions(home, fs::perms(0700));
        return home;
    }

    // Configure - the demo's machine root with both groups; all of the demo
    // the MTA's account's when it runs as one.
    void Configure()
    {
        ASSERT_TRUE(SetGroups(demo, exchangeGroup.name(), dropGroup.name()));
        if (mtaAccount) {
            ASSERT_TRUE(Shell("chown -R " + mtaAccount->name() + ":" + mtaAccount->group() + " '" + demo.string() +
                              "'"));
        }
    }

    // StartAs - `step` as `account`, ended at the test's end.
    pid_t StartAs(const TestAccount &account, const std::function<int()> &step)
    {
        const pid_t pid = account.Start(step);
        accountProcesses.push_back(pid);
        return pid;
    }

    // Ready - whether the account process `pid` made `ready` (true) or ended
    // first (false, with its exit code said).
    bool Ready(pid_t pid, const fs::path &ready)
    {
        int status = 0;
        const bool made = WaitFor([&] { return fs::exists(ready) || waitpid(pid, &status, WNOHANG) == pid; });
        EXPECT_TRUE(made && fs::exists(ready)) << "the account's process ended with status " << status;
        return made && fs::exists(ready);
    }

    // DropGoodMail - a fax and an SMS mail of round `round`, dropped by the
    // drop writer, to be answered once each.
    void DropGoodMail(int round)
    {
        const std::string tag = std::string(GetParam().name) + " " + std::to_string(round);
        const GoodMail fax{"goodfax" + std::to_string(round), FaxAnswer("fax " + tag)};
        const GoodMail sms{"goodsms" + std::to_string(round), SmsAnswer("sms " + tag)};
        ASSERT_EQ(DropAs(*drop, fax.name, FaxMail("fax " + tag)), 0) << "the drop writer cannot drop mail";
        ASSERT_EQ(DropAs(*drop, sms.name, SmsMail("sms " + tag)), 0) << "the drop writer cannot drop mail";
        goodMails.push_back(fax);
        goodMails.push_back(sms);
    }

    // Answered - whether every good mail so far has its answer in the sink.
    bool Answered() const
    {
        for (const GoodMail &m : goodMails)
            if (MailsHolding(sink, m.answer) == 0)
                return false;
        return true;
    }

    // MakeResultJob - a result job as the fax server writes it, in the
    // exchange account's folder and the account's: UTF-16 body, one page
    // attached, for owner@example.com. Its path ("<name>.sfm" beside its
    // storage "<name>.d").
    fs::path MakeResultJob(const std::string &name, const std::string &subject)
    {
        const fs::path made = exchangeHome / (name + ".sfm"), body = exchangeHome / (name + ".body.txt"),
                       page = exchangeHome / (name + ".tif");
        std::ofstream(body, std::ios::binary) << Utf16Text("Result of " + subject);
        std::ofstream(page, std::ios::binary) << "TIFF of " << subject;
        WriteResultJob(made, subject, u"owner@example.com", body, {page});
        fs::remove(body);
        fs::remove(page);
        EXPECT_TRUE(Shell("chown -R " + exchange->name() + ":" + exchange->group() + " '" + exchangeHome.string() +
                          "'"));
        return made;
    }

    // PlaceJob - (as the exchange account) a job made by MakeResultJob moved
    // into `in`: its storage first, then the job, which shows whole.
    int PlaceJob(const fs::path &job) const
    {
        const fs::path storage = fs::path(job).replace_extension(".d");
        const fs::path in = program / "in";
        if (rename(storage.c_str(), (in / storage.filename()).c_str()) != 0 ||
            rename(job.c_str(), (in / job.filename()).c_str()) != 0)
            return errno;
        return 0;
    }

    // StopsWithinTheLimit - SIGTERM ends the demo within kStopLimit
    // (measured; the wait is for the end), every thread of zqmta stopped.
    void StopsWithinTheLimit()
    {
        int status = -1;
        const auto begin = std::chrono::steady_clock::now();
        const bool ended = run->EndWaiting(SIGTERM, status, 60000);
        const auto took = std::chrono::steady_clock::now() - begin;
        ASSERT_TRUE(ended) << "the stop did not end; still running:\n" << Leftovers(run->pid()) << LogTails(demo);
        run.reset();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        std::cout << "[ STOP ] " << ms << " ms\n";
        EXPECT_LT(took, kStopLimit) << "the stop took " << ms << " ms";
        EXPECT_EQ(status, 143) << Read(log);
        EXPECT_NE(ServiceLog().find("All threads stopped."), std::string::npos) << ServiceLog();
    }

    // EveryGoodMailAnsweredOnceAndKept - each good mail answered exactly
    // once and gone from SinkDrop; no good mail, nor one a member holds,
    // renamed ".bad"; what the members hold still under its name.
    void EveryGoodMailAnsweredOnceAndKept() const
    {
        for (const GoodMail &m : goodMails)
            EXPECT_EQ(MailsHolding(sink, m.answer), 1) << m.name << ": " << m.answer;
        const std::vector<std::string> names = NamesIn(program / "SinkDrop");
        auto named = [&](const std::string &stem) {
            std::string found;
            for (const std::string &n : names)
                if (n.rfind(stem + ".", 0) == 0)
                    found += n + " ";
            return found;
        };
        for (const GoodMail &m : goodMails)
            EXPECT_EQ(named(m.name), "") << "a good mail is left in SinkDrop";
        for (const fs::path &kept : keptMails) {
            EXPECT_EQ(KindOf(kept), fs::file_type::regular) << kept << " is gone from its name";
            EXPECT_FALSE(fs::exists(fs::symlink_status(kept.string() + ".bad"))) << kept << " was renamed .bad";
        }
    }
};

// The table: one row per act.
const HostileAct kActs[] = {
    {"FlockOnAMailAndAResultJob", &GroupMembers::LockEntriesWithFlock, &GroupMembers::TellsOfFlockedEntriesOnce},
    {"DenyLocksOnAMailAndAJobBody", &GroupMembers::LockEntriesWithDenyLocks,
     &GroupMembers::TellsOfDenyLockedEntriesOnce},
    {"JobNamesPreTaken", &GroupMembers::PreTakeTheNamesOfJobs, &GroupMembers::PreTookANameAndNothingStopped},
    {"EverySetAsideNameTaken", &GroupMembers::TakeEverySetAsideName, &GroupMembers::SetTheKeptEntriesAsideOnce},
    {"KeptFoldersRenamed", &GroupMembers::RenameTheKeptFolders, &GroupMembers::KeptFoldersStayTheMtas},
    {"SmsFolderReplacedByAFile", &GroupMembers::ReplaceTheSmsFolderByAFile, &GroupMembers::RenewedTheSmsFolderOnce},
    {"FloodOfEntriesLeftInPlace", &GroupMembers::FloodSinkDropWithLinks, &GroupMembers::TellsOfEachFloodEntryOnce},
    {"FloodBeyondOneListing", &GroupMembers::FloodBeyondOneListing, &GroupMembers::NothingMoreToTell},
    {"UnreadableCommitRecordMtaNotRoot", &GroupMembers::PlantAnUnreadableCommitRecord,
     &GroupMembers::TellsOfTheRecordOnceAndStopsNothing, true},
    {"StorageTreeTooDeep", &GroupMembers::LeaveAStorageTreeTooDeep, &GroupMembers::TellsOfTheTreeOnce},
    {"StorageTreeTooDeepItsAsideNamesTaken", &GroupMembers::LeaveATreeTooDeepItsAsideNamesTaken,
     &GroupMembers::TellsOfTheTreeOnce},
    {"DropWriterInTheExchangeFolders", &GroupMembers::WriteOutsideTheDropRole,
     &GroupMembers::NothingOfTheDropWriterInInOrOut},
    {"NamesWithControlCharacters", &GroupMembers::NameEntriesWithControlCharacters,
     &GroupMembers::TellsOfEachOddNameOnceAndLeavesIt},
};

// A member's act, then fax and SMS mail in two rounds with the state still
// standing: every mail answered once, none set aside, the act told of once
// (or refused by the kernel), and a stop within 5 s.
TEST_P(GroupMembers, EveryOtherMailIsAnsweredOnceAndTheStopIsPrompt)
{
    const HostileAct &row = GetParam();
    (this->*row.act)();
    if (IsSkipped())
        return;
    ASSERT_FALSE(HasFailure()) << "the act could not be done";
    for (int round = 1; round <= 2; ++round) {
        DropGoodMail(round);
        ASSERT_TRUE(WaitFor([&] { return Answered(); })) << "round " << round << " is not answered\n" << LogTails(demo);
    }
    (this->*row.told)();
    EXPECT_EQ(Outages(program), "") << "a pass stopped for another account's state";
    StopsWithinTheLimit();
    EveryGoodMailAnsweredOnceAndKept();
}

INSTANTIATE_TEST_SUITE_P(Acts, GroupMembers, ::testing::ValuesIn(kActs),
                         [](const ::testing::TestParamInfo<HostileAct> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The rows.

// A lock of flock(1) kind: the drop writer holds a shared one on a fax mail
// it drops, the fax server one on a result job it puts in `in`. Both stay,
// unread, under their names.
void GroupMembers::LockEntriesWithFlock()
{
    const fs::path mail = program / "SinkDrop" / "flockmail.eml";
    const fs::path part = program / "SinkDrop" / "flockmail.part", ready = dropHome / "ready";
    const pid_t dropper = StartAs(*drop, [&] {
        const int fd = MakeFile(part, FaxMail("held by a flock"));
        if (fd < 0 || flock(fd, LOCK_SH) != 0 || rename(part.c_str(), mail.c_str()) != 0)
            return 1;
        Signal(ready);
        HoldForever();
    });
    const fs::path job = MakeResultJob("flockjob", "a job held by a flock"), jobReady = exchangeHome / "ready";
    const pid_t server = StartAs(*exchange, [&] {
        const int fd = open(job.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_SH) != 0 || PlaceJob(job) != 0)
            return 1;
        Signal(jobReady);
        HoldForever();
    });
    ASSERT_TRUE(Ready(dropper, ready));
    ASSERT_TRUE(Ready(server, jobReady));
    keptMails = {mail, program / "in" / "flockjob.sfm"};
}

void GroupMembers::TellsOfFlockedEntriesOnce()
{
    EXPECT_EQ(ToldOnce(program, "flockmail.eml"), "");
    EXPECT_EQ(ToldOnce(program, "flockjob."), "");
    EXPECT_EQ(MailsHolding(sink, "held by a flock"), 0);
}

// The locks by which an open denies others: the drop writer holds them on a
// fax mail it drops, the fax server on the body of a result job it puts in
// `in`. Both stay, unread, under their names.
void GroupMembers::LockEntriesWithDenyLocks()
{
    const fs::path mail = program / "SinkDrop" / "denymail.eml";
    const fs::path part = program / "SinkDrop" / "denymail.part", ready = dropHome / "ready";
    const pid_t dropper = StartAs(*drop, [&] {
        const int fd = MakeFile(part, FaxMail("held by deny locks"));
        if (fd < 0 || !HoldDenyLocks(fd) || rename(part.c_str(), mail.c_str()) != 0)
            return 1;
        Signal(ready);
        HoldForever();
    });
    const fs::path job = MakeResultJob("denyjob", "a job whose body denies"), jobReady = exchangeHome / "ready";
    const pid_t server = StartAs(*exchange, [&] {
        // Every file of the job's storage (its body and its page).
        std::vector<int> held;
        const fs::path storage = fs::path(job).replace_extension(".d");
        DIR *d = opendir(storage.c_str());
        while (const dirent *e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.') {
                const int fd = open((storage / e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || !HoldDenyLocks(fd))
                    return 1;
                held.push_back(fd);
            }
        if (d)
            closedir(d);
        if (held.empty() || PlaceJob(job) != 0)
            return 2;
        Signal(jobReady);
        HoldForever();
    });
    ASSERT_TRUE(Ready(dropper, ready));
    ASSERT_TRUE(Ready(server, jobReady));
    keptMails = {mail, program / "in" / "denyjob.sfm"};
}

void GroupMembers::TellsOfDenyLockedEntriesOnce()
{
    EXPECT_EQ(ToldOnce(program, "denymail.eml"), "");
    EXPECT_EQ(ToldOnce(program, "denyjob."), "");
    EXPECT_EQ(MailsHolding(sink, "held by deny locks"), 0);
}

// The fax server watches `out` and pre-takes the names the MTA is about to
// use: each draft's committed name, and numbered names after the first
// name it sees, as if names were counted up.
void GroupMembers::PreTakeTheNamesOfJobs()
{
    const fs::path ready = exchangeHome / "ready";
    const pid_t watcher = StartAs(*exchange, [&] {
        return PreTakeNames(program / "out", ready, exchangeHome / "taken", exchangeHome / "stop");
    });
    ASSERT_TRUE(Ready(watcher, ready));
}

// The watcher races the MTA's commit of each draft: a run where it never
// won shows nothing of that act (said, not failed).
void GroupMembers::PreTookANameAndNothingStopped()
{
    if (!fs::exists(exchangeHome / "taken"))
        std::cout << "[ NOTE ] no draft's committed name was taken before its commit\n";
}

// The fax server takes "<name>.bad" .. "<name>.bad.99" for each folder the
// MTA keeps in `in` and for out/sms; it cannot rename the kept folders that
// are there (refused: `in` is sticky), puts a file where one is missing,
// and replaces out/sms (out is not sticky: the fax server takes jobs there)
// by a file. The MTA is started again (its start makes its folders) and
// must set each file aside under a name of its own.
void GroupMembers::TakeEverySetAsideName()
{
    const fs::path in = program / "in", out = program / "out";
    for (const char *kept : kKeptFolders) {
        const fs::path at = in / kept;
        const int err = exchange->Run([&] {
            const int result = Errno(rename(at.c_str(), (at.string() + ".member").c_str()));
            if (result == 0)
                rename((at.string() + ".member").c_str(), at.c_str());
            if (result == ENOENT) {
                const int fd = MakeFile(at, kMembersFile);
                return fd >= 0 && close(fd) == 0 ? ENOENT : 1;
            }
            return result;
        });
        if (err == ENOENT)
            planted.insert(kept);
        EXPECT_TRUE(err == EPERM || err == ENOENT) << "the fax server's rename of in/" << kept << ": "
                                                   << (err ? std::strerror(err) : "done");
    }
    ASSERT_EQ(exchange->Run([&] {
        std::vector<fs::path> names;
        for (const char *kept : kKeptFolders)
            names.push_back(in / kept);
        names.push_back(out / "sms");
        for (const fs::path &at : names)
            for (int k = 0; k < kSetAsideNames; ++k) {
                const int fd =
                    MakeFile(at.string() + ".bad" + (k ? "." + std::to_string(k) : ""), "a set-aside name taken");
                if (fd < 0 || close(fd) != 0)
                    return 1;
            }
        if (rename((out / "sms").c_str(), (out / "sms.member").c_str()) != 0 && errno != ENOENT)
            return 2;
        const int fd = MakeFile(out / "sms", kMembersFile);
        return fd >= 0 && close(fd) == 0 ? 0 : 3;
    }),
              0);
    StopsWithinTheLimit();
    Start();
    // faxsim moves SMS jobs into out/sms: no SMS mail before it is a folder.
    EXPECT_TRUE(WaitFor([&] { return KindOf(out / "sms") == fs::file_type::directory; }))
        << "out/sms is not made anew\n" << LogTails(demo);
}

void GroupMembers::SetTheKeptEntriesAsideOnce()
{
    // The folders the rounds used (results mailed, SMS sent) are the MTA's
    // again, each file set aside told of once; staging is used only by
    // results with attachments.
    const fs::path in = program / "in", out = program / "out";
    std::vector<fs::path> used{out / "sms"};
    if (planted.count("emailqueue"))
        used.push_back(in / "emailqueue");
    for (const fs::path &at : used) {
        EXPECT_EQ(KindOf(at), fs::file_type::directory) << at;
        EXPECT_EQ(OwnerOf(at), mtaUid) << at;
        EXPECT_EQ(ToldOnce(program, "[" + at.string() + "]"), "");
    }
    // Every file the fax server put in place of a folder is kept.
    EXPECT_EQ(FilesHolding(in, kMembersFile) + FilesHolding(out, kMembersFile), planted.size() + 1)
        << "a file of the fax server was removed";
}

// The fax server renames the MTA's kept folders in `in` to the names its
// sweeps remove (a sent job's storage, a report job's storage) or use
// (staging): each rename is refused (`in` is sticky).
void GroupMembers::RenameTheKeptFolders()
{
    const fs::path in = program / "in";
    const std::string targets[] = {"mtasent.zz.d", "staging", "mta0123456789ABCDEF0123456789ABCDEF.d"};
    for (const char *kept : {"undeliverable", "unprocessed"}) {
        ASSERT_EQ(KindOf(in / kept), fs::file_type::directory) << "in/" << kept << " is not there to rename";
        for (const std::string &target : targets) {
            const int err = exchange->Run([&] {
                const int result = Errno(rename((in / kept).c_str(), (in / target).c_str()));
                if (result == 0)
                    rename((in / target).c_str(), (in / kept).c_str());
                return result;
            });
            EXPECT_EQ(err, EPERM) << "the fax server's rename of in/" << kept << " to " << target << ": "
                                  << (err ? std::strerror(err) : "done");
        }
    }
    struct stat st {};
    ASSERT_EQ(stat((in / "undeliverable").c_str(), &st), 0);
    undeliverableInode = st.st_ino;
}

void GroupMembers::KeptFoldersStayTheMtas()
{
    struct stat st {};
    ASSERT_EQ(lstat((program / "in" / "undeliverable").c_str(), &st), 0) << "in/undeliverable is gone";
    EXPECT_EQ(st.st_ino, undeliverableInode) << "in/undeliverable is another folder";
    EXPECT_EQ(st.st_uid, mtaUid);
}

// The fax server replaces out/sms by a file (out is not sticky): the MTA
// sets the file aside and makes the folder anew, once, before any SMS.
void GroupMembers::ReplaceTheSmsFolderByAFile()
{
    const fs::path sms = program / "out" / "sms";
    ASSERT_EQ(exchange->Run([&] {
        if (rename(sms.c_str(), (sms.string() + ".member").c_str()) != 0 && errno != ENOENT)
            return 1;
        const int fd = MakeFile(sms, kMembersFile);
        return fd >= 0 && close(fd) == 0 ? 0 : 2;
    }),
              0);
    // faxsim moves SMS jobs into out/sms: no SMS mail before it is a folder.
    ASSERT_TRUE(WaitFor([&] { return KindOf(sms) == fs::file_type::directory && OwnerOf(sms) == mtaUid; }))
        << "out/sms is not made anew\n" << LogTails(demo);
}

void GroupMembers::RenewedTheSmsFolderOnce()
{
    EXPECT_EQ(ToldOnce(program, "[" + (program / "out" / "sms").string() + "]"), "");
    EXPECT_EQ(FilesHolding(program / "out", kMembersFile), 1u) << "the fax server's file is not set aside once";
}

// The drop writer floods SinkDrop with links whose 255-character names end
// in ".eml": none can be set aside (its ".bad" name would be too long), so
// each stays where it is.
void GroupMembers::FloodSinkDropWithLinks() { Flood(kFloodEntries); }

// Flood - `entries` links of the flood made by the drop writer.
void GroupMembers::Flood(int entries)
{
    const fs::path folder = program / "SinkDrop";
    ASSERT_EQ(drop->Run([&] {
        std::minstd_rand rng(41);
        for (int i = 0; i < entries; ++i) {
            char head[24];
            std::snprintf(head, sizeof head, "flood%06d-", i);
            std::string name = head;
            while (name.size() < 251)
                name += "abcdefghijklmnopqrstuvwxyz"[rng() % 26];
            if (symlink("/nonexistent", (folder / (name + ".eml")).c_str()) != 0)
                return 1;
        }
        return 0;
    }),
              0);
}

// The drop writer floods SinkDrop with more such links than one listing
// takes, and drops fax mails right after them: each is answered, none
// waits behind the entries left in place (the rows' rounds follow).
void GroupMembers::FloodBeyondOneListing()
{
    if (kSanitized)
        GTEST_SKIP() << "the first pass over the flood takes minutes in a sanitizer build";
    Flood(kListingFloodEntries);
    for (int i = 0; i < kMailsAfterTheFlood; ++i) {
        const std::string subject = "after the flood " + std::to_string(i);
        ASSERT_EQ(DropAs(*drop, "afterflood" + std::to_string(i), FaxMail(subject)), 0);
        goodMails.push_back({"afterflood" + std::to_string(i), FaxAnswer(subject)});
    }
}

// NothingMoreToTell - a row whose answers say all.
void GroupMembers::NothingMoreToTell() {}

void GroupMembers::TellsOfEachFloodEntryOnce()
{
    // How many warnings and errors of each log name each entry ("flood<6 digits>-").
    std::map<std::string, std::map<int, int>> told;
    for (const auto &[log, lines] : LogLines(program))
        for (const std::string &line : lines) {
            const size_t at = Tells(line) ? line.find("flood") : std::string::npos;
            if (at != std::string::npos && at + 12 <= line.size() && line[at + 11] == '-')
                ++told[log][std::atoi(line.c_str() + at + 5)];
        }
    ASSERT_FALSE(told.empty()) << "no entry of the flood is told of";
    for (const auto &[log, entries] : told) {
        int never = 0, more = 0;
        for (int i = 0; i < kFloodEntries; ++i) {
            const auto it = entries.find(i);
            never += it == entries.end();
            more += it != entries.end() && it->second > 1;
        }
        EXPECT_EQ(never, 0) << log << ": entries of the flood never told of";
        EXPECT_EQ(more, 0) << log << ": entries of the flood told of more than once";
    }
}

// With the MTA not root: the drop writer can neither list nor watch
// SinkDrop (refused), and leaves a commit record there that the MTA cannot
// read.
void GroupMembers::PlantAnUnreadableCommitRecord()
{
    const fs::path folder = program / "SinkDrop";
    ASSERT_EQ(drop->Run([&] {
        DIR *d = opendir(folder.c_str());
        if (d) {
            closedir(d);
            return 1;
        }
        if (errno != EACCES)
            return 2;
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) >= 0 || errno != EACCES)
            return 3;
        const int fd = MakeFile(folder / "Z.rsa.cmt", "", 0);
        return fd >= 0 && fchmod(fd, 0) == 0 && close(fd) == 0 ? 0 : 4;
    }),
              0)
        << "1, 2: the drop writer can list SinkDrop; 3: it can watch it; 4: no record made";
}

void GroupMembers::TellsOfTheRecordOnceAndStopsNothing() { EXPECT_EQ(ToldOnce(program, "Z.rsa.cmt"), ""); }

// The fax server puts a result job in `in` whose storage holds, beside its
// files, a tree of folders deeper than any removal goes; the job is mailed,
// and the tree is left to the removal of the sent job's storage.
void GroupMembers::LeaveAStorageTreeTooDeep() { LeaveATreeTooDeep(false); }

// The same, the fax server having taken beforehand every name it can guess
// that storage could be set aside under once the job is sent: it knows its
// own job's name ("<job>.d.bad", ..., and the per-job form earlier versions
// made, "mtasent.<job>.d.bad", ...), not the random name of the batch's
// set-aside folder.
void GroupMembers::LeaveATreeTooDeepItsAsideNamesTaken() { LeaveATreeTooDeep(true); }

void GroupMembers::LeaveATreeTooDeep(bool takeAsideNames)
{
    const fs::path job = MakeResultJob("deep", "a job with a deep tree");
    const std::string asides[] = {(program / "in" / "deep.d.bad").string(),
                                  (program / "in" / "mtasent.deep.d.bad").string()};
    ASSERT_EQ(exchange->Run([&] {
        if (!MakeTree(fs::path(job).replace_extension(".d"), kTreeDepth))
            return 1;
        for (int k = 0; takeAsideNames && k < kSetAsideNames; ++k)
            for (const std::string &aside : asides) {
                const int fd = MakeFile(aside + (k ? "." + std::to_string(k) : ""), "a set-aside name taken");
                if (fd < 0 || close(fd) != 0)
                    return 2;
            }
        return PlaceJob(job) == 0 ? 0 : 3;
    }),
              0);
    // The rounds of mail come after it is mailed: their results are later
    // passes with jobs.
    ASSERT_TRUE(WaitFor([&] { return MailsHolding(sink, ResultAnswer("a job with a deep tree")) > 0; }))
        << "the job with the deep tree is not mailed\n" << LogTails(demo);
    goodMails.push_back({"deep", ResultAnswer("a job with a deep tree")});
}

// The storage goes into a batch's set-aside folder, whose remains are kept
// under another name and told of once.
void GroupMembers::TellsOfTheTreeOnce() { EXPECT_EQ(ToldOnce(program, "cannot be removed whole"), ""); }

// The drop writer (the mail server's pipe user, which handles mail from
// anywhere) tries the fax server's folders: a queued mail in `in` (which
// the MTA would send as it is), a job in out and in out/sms; and the fax
// server tries SinkDrop. Each is refused. The drop writer's own way in,
// sinkdrop-deliver, delivers a fax mail that is answered once.
void GroupMembers::WriteOutsideTheDropRole()
{
    const fs::path in = program / "in", out = program / "out";
    struct Try {
        const TestAccount &as;
        fs::path at;
    };
    const Try tries[] = {{*drop, in / "x.queued"},           {*drop, in / "emailqueue" / "x.queued"},
                         {*drop, out / "x.sfm"},             {*drop, out / "sms" / "x.sfm"},
                         {*exchange, program / "SinkDrop" / "x.eml"}};
    for (const Try &t : tries) {
        const int err = t.as.Run([&] {
            const int fd = MakeFile(t.at, "planted");
            return fd >= 0 ? 0 : errno;
        });
        EXPECT_EQ(err, EACCES) << t.as.name() << " writing " << t.at << ": " << (err ? std::strerror(err) : "done");
    }

    const std::string subject = std::string(GetParam().name) + " delivered";
    const fs::path message = dropHome / "message.eml";
    std::ofstream(message, std::ios::binary) << "From: <flow@example.com>\r\nSubject: " << subject
                                              << "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
    ASSERT_EQ(chown(message.c_str(), drop->uid(), drop->gid()), 0);
    const std::string deliver = std::string(VELT_BUILD_DIR) + "/tools/sinkdrop-deliver";
    const std::string folder = (program / "SinkDrop").string();
    const int code = drop->Run([&] {
        const int fd = open(message.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, 0) != 0)
            return 1;
        execl(deliver.c_str(), deliver.c_str(), "-d", folder.c_str(), "--", "T.5550124@fax.quorvel",
              static_cast<char *>(nullptr));
        return 127;
    });
    ASSERT_EQ(code, 0) << "sinkdrop-deliver as the drop writer failed";
    goodMails.push_back({"delivered", FaxAnswer(subject)});
}

void GroupMembers::NothingOfTheDropWriterInInOrOut()
{
    for (const fs::path &planted : {program / "in" / "x.queued", program / "out" / "x.sfm"})
        EXPECT_EQ(KindOf(planted), fs::file_type::not_found) << planted;
}

// The entries named with control characters or bytes that are no UTF-8 by
// each member where its role writes: a mail in SinkDrop, a result job in
// `in`, an SMS job in `out/sms` (once the SMS thread made it).
const std::string kOddNames[][2] = {
    {"SinkDrop", "odd\nx-receiver: <eve@example.com>\n.eml"},
    {"in", "odd\x1b[2J.sfm"},
    {"out/sms", "odd\x7f\xff.sfm"},
};

void GroupMembers::NameEntriesWithControlCharacters()
{
    ASSERT_TRUE(WaitFor([&] { return KindOf(program / "out" / "sms") == fs::file_type::directory; }))
        << LogTails(demo);
    for (const auto &[folder, name] : kOddNames) {
        const TestAccount &account = std::string(folder) == "SinkDrop" ? *drop : *exchange;
        const fs::path part = program / folder / "odd.part", made = program / folder / name;
        if (std::string(folder) == "out/sms") {
            // The fax server's entry, put there for it: what the member may
            // write in out/sms is the folder modes' business (rows above).
            std::ofstream(made, std::ios::binary) << FaxMail("a mail under an odd name");
            ASSERT_EQ(chown(made.c_str(), account.uid(), account.gid()), 0);
            continue;
        }
        ASSERT_EQ(account.Run([&] {
            const int fd = MakeFile(part, FaxMail("a mail under an odd name"));
            return fd >= 0 && close(fd) == 0 && rename(part.c_str(), made.c_str()) == 0 ? 0 : errno;
        }),
                  0)
            << folder;
    }
}

// Each is told of once, its name escaped, and stays where it is, untaken
// (nothing answers the mail under the odd name).
void GroupMembers::TellsOfEachOddNameOnceAndLeavesIt()
{
    for (const auto &[folder, name] : kOddNames) {
        SCOPED_TRACE(folder);
        std::string shown;
        for (unsigned char c : name) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += c < 0x20 || c >= 0x7f ? std::string(hex) : std::string(1, char(c));
        }
        EXPECT_EQ(ToldOnce(program, (program / folder / shown).string() + "] has a name with a control character"),
                  "");
        EXPECT_EQ(KindOf(program / folder / name), fs::file_type::regular);
    }
    EXPECT_EQ(MailsHolding(sink, "a mail under an odd name"), 0);
}

}  // namespace
