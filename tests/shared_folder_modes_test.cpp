// Who may do what in the shared folders, as the kernel holds it from their
// modes, tried by non-root accounts of the two groups (the tests run as
// root, which plays the MTA's user and owns the folders).
//
// The folders are made as the MTA makes them (MakeWorkingFolders, with a
// drop group and an exchange group configured), the MTA's own entries are
// put where it keeps them, and each account tries what a hostile member of
// its group would: list, create, rename away, remove, or replace an entry
// by one of its own. The drop writer's tool, sinkdrop-deliver, is run as a
// member of the drop group alone, and its system calls are traced to show
// that the mail's name is durable before it reports success.
#include "platform/testing/temp_env.h"
#include "service/shared_group.h"
#include "service/working_folders.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velt::testing::TestAccount;
using velt::testing::TestGroup;

// Results of a step (exit codes of the account's process).
constexpr int kDone = 0;
constexpr int kNoAccess = 10;  // EACCES: the folder's mode keeps the account out
constexpr int kNotOwner = 11;  // EPERM: the sticky bit keeps the entry its owner's
constexpr int kOtherFailure = 12;

int Outcome(int rc)
{
    if (rc == 0)
        return kDone;
    return errno == EACCES ? kNoAccess : errno == EPERM ? kNotOwner : kOtherFailure;
}

const char *OutcomeName(int outcome)
{
    switch (outcome) {
    case kDone:
        return "done";
    case kNoAccess:
        return "no access";
    case kNotOwner:
        return "not the owner";
    default:
        return "another failure";
    }
}

// What an account tries on an entry.
enum class Act { kList, kCreate, kRenameAway, kRemove, kReplaceByOwn };

const char *ActName(Act act)
{
    switch (act) {
    case Act::kList:
        return "list";
    case Act::kCreate:
        return "create";
    case Act::kRenameAway:
        return "rename away";
    case Act::kRemove:
        return "remove";
    case Act::kReplaceByOwn:
        return "replace by its own";
    }
    return "?";
}

// Try - `act` on `at` (for kList and kCreate: the folder, and a new name in
// it); runs in the account's process and calls the system only. `own` is a
// file name of the account's own beside `at`, made for kReplaceByOwn.
int Try(Act act, const std::string &at, const std::string &own)
{
    switch (act) {
    case Act::kList: {
        DIR *d = opendir(at.c_str());
        if (!d)
            return Outcome(-1);
        closedir(d);
        return kDone;
    }
    case Act::kCreate: {
        const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        return fd >= 0 ? (close(fd), kDone) : Outcome(-1);
    }
    case Act::kRenameAway:
        return Outcome(rename(at.c_str(), (at + ".away").c_str()));
    case Act::kRemove: {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0)
            return kOtherFailure;
        return Outcome(S_ISDIR(st.st_mode) ? rmdir(at.c_str()) : unlink(at.c_str()));
    }
    case Act::kReplaceByOwn: {
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0)
            return kOtherFailure;  // an account that may not create there cannot replace either
        close(fd);
        const int rc = Outcome(rename(own.c_str(), at.c_str()));
        unlink(own.c_str());
        return rc;
    }
    }
    return kOtherFailure;
}

// Shows - the kind and owner of an entry, links not followed.
std::string Shows(const fs::path &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "gone";
    std::ostringstream s;
    s << (S_ISDIR(st.st_mode) ? "folder" : S_ISREG(st.st_mode) ? "file" : "other") << " of " << st.st_uid;
    return s.str();
}

// The shared folders made as the MTA makes them with both groups
// configured, the MTA's entries in them, and the accounts of both groups.
class SharedFolderModes : public ::testing::Test {
protected:
    TestGroup dropGroup{"zqmd"}, exchangeGroup{"zqmx"};
    TestAccount dropper{"zqmdw", dropGroup}, otherDropper{"zqmdo", dropGroup};
    TestAccount faxServer{"zqmxf", exchangeGroup}, member{"zqmxm", exchangeGroup};
    velt::testing::TempEnv env;
    const fs::path program = env.program(), drop = program / "SinkDrop", in = program / "in", out = program / "out";
    // The MTA's own entries: where it keeps them.
    const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
    const fs::path claimedMail = drop / (hex + ".tmp.eml"), commitRecord = drop / (hex + ".tmp.rsa.cmt");
    const fs::path reportJob = in / "mta0A1B2C3D.sfm", reportStorage = in / "mta0A1B2C3D.d";
    const fs::path outJob = out / "mta0F1E2D3C.sfm";
    // Entries of other accounts of the same groups.
    const fs::path otherDrop = drop / "other.eml", faxResult = in / "result.sfm";

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs as root only: it makes groups and users and acts as them";
        ASSERT_TRUE(dropGroup.made() && exchangeGroup.made() && dropper.made() && otherDropper.made() &&
                    faxServer.made() && member.made())
            << "groupadd or useradd failed";
        fs::permissions(env.root(), fs::perms(0711));
        fs::permissions(program, fs::perms(0711));
        ASSERT_EQ(MakeWorkingFolders(program.string(), in.string(), out.string(),
                                     SharedGroups{dropGroup.name(), exchangeGroup.name()}),
                  "");

        // The MTA's own, made as its user (root here).
        for (const char *kept : {"emailqueue", "undeliverable", "staging", "unprocessed"}) {
            fs::create_directories(in / kept);
            fs::permissions(in / kept, fs::perms(0700));
        }
        std::ofstream(in / "undeliverable" / "queued.eml") << "a result mail waiting for its server";
        fs::create_directories(reportStorage);
        for (const fs::path &file : {claimedMail, commitRecord, reportJob, outJob})
            std::ofstream(file) << "the MTA's";

        // The other accounts' own.
        ASSERT_EQ(otherDropper.Run([&] { return Try(Act::kCreate, otherDrop.string(), ""); }), kDone);
        ASSERT_EQ(faxServer.Run([&] { return Try(Act::kCreate, faxResult.string(), ""); }), kDone);
    }
};

// Each account may do what its role needs and nothing of another's: a
// member of the exchange group lists and creates in `in` and takes the
// MTA's jobs from `out`, but cannot rename, remove or replace what the MTA
// keeps in `in` or what the fax server made there, nor reach `SinkDrop`; a
// member of the drop group creates and publishes its own mail in
// `SinkDrop` but cannot list it, cannot rename, remove or replace the MTA's
// entries or another drop writer's mail there, and cannot reach `in` or
// `out` at all. Afterwards every entry is still its owner's.
TEST_F(SharedFolderModes, EachAccountMayDoWhatItsRoleNeedsAndNothingOfAnothers)
{
    struct Step {
        const TestAccount &who;
        Act act;
        fs::path at;
        int expected;
    };
    std::vector<Step> steps{
        // What the roles need.
        {dropper, Act::kCreate, drop / ".own.part", kDone},
        {dropper, Act::kRenameAway, drop / ".own.part", kDone},
        {member, Act::kList, in, kDone},
        {member, Act::kCreate, in / "own.sf_", kDone},
        {member, Act::kRenameAway, in / "own.sf_", kDone},
        {member, Act::kRenameAway, outJob, kDone},
        // The drop writer never lists its folder, nor reaches the others.
        {dropper, Act::kList, drop, kNoAccess},
        {dropper, Act::kList, in, kNoAccess},
        {dropper, Act::kList, out, kNoAccess},
        {dropper, Act::kCreate, in / "planted.sfm", kNoAccess},
        {dropper, Act::kCreate, in / "planted.queued", kNoAccess},
        {dropper, Act::kCreate, in / "emailqueue" / "planted.queued", kNoAccess},
        {dropper, Act::kCreate, out / "planted.sfm", kNoAccess},
        // The exchange group never reaches the drop folder.
        {member, Act::kList, drop, kNoAccess},
        {member, Act::kCreate, drop / "planted.eml", kNoAccess},
    };
    // Nobody but the owner renames, removes or replaces an entry.
    const struct {
        const TestAccount &who;
        fs::path at;
    } othersEntries[] = {
        {member, in / "emailqueue"},  {member, in / "undeliverable"}, {member, in / "staging"},
        {member, in / "unprocessed"}, {member, reportJob},            {member, reportStorage},
        {member, faxResult},          {dropper, claimedMail},         {dropper, commitRecord},
        {dropper, otherDrop},
    };
    for (const auto &e : othersEntries)
        for (Act act : {Act::kRenameAway, Act::kRemove, Act::kReplaceByOwn})
            steps.push_back({e.who, act, e.at, kNotOwner});

    std::map<fs::path, std::string> before;
    for (const auto &e : othersEntries)
        before[e.at] = Shows(e.at);
    for (const Step &step : steps) {
        const std::string at = step.at.string(), own = (step.at.parent_path() / ("own." + step.who.name())).string();
        const int outcome = step.who.Run([&] { return Try(step.act, at, own); });
        EXPECT_EQ(outcome, step.expected) << step.who.name() << " " << ActName(step.act) << " " << at << ": "
                                          << OutcomeName(outcome) << ", expected " << OutcomeName(step.expected);
    }
    for (const auto &[path, shows] : before)
        EXPECT_EQ(Shows(path), shows) << path;
    EXPECT_TRUE(fs::exists(in / "undeliverable" / "queued.eml"));
}

// sinkdrop-deliver run as a member of the drop group alone delivers into
// the drop folder it may not list: the mail is there, the writer's, in the
// drop group. Its system calls show the mail's name durable before it
// ends: the file flushed, then renamed, then (the folder cannot be opened
// by the writer) the file system flushed through the file, then the exit.
TEST_F(SharedFolderModes, SinkdropDeliverAsTheDropGroupAloneDeliversDurably)
{
    const fs::path home = env.root() / "dropper";
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), dropper.uid(), dropper.gid()), 0);
    fs::permissions(home, fs::perms(0700));
    const fs::path message = home / "message.txt", trace = home / "trace.txt";
    std::ofstream(message) << "From: ann@example.com\nSubject: Durable\n\nHello.\n";
    ASSERT_EQ(chown(message.c_str(), dropper.uid(), dropper.gid()), 0);

    const std::string tool = std::string(VELT_BUILD_DIR) + "/tools/sinkdrop-deliver";
    const std::string messagePath = message.string(), tracePath = trace.string(), folder = drop.string();
    const int code = dropper.Run([&] {
        const int fd = open(messagePath.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) != 0)
            return 90;
        // The leak checker of a sanitizer build cannot run under a tracer.
        const char *asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        execlp("strace", "strace", "-f", "-qq", "-o", tracePath.c_str(), "-e",
               "trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2,exit_group", tool.c_str(), "-d",
               folder.c_str(), "--", "Ann.5551234@fax.quorvel", static_cast<char *>(nullptr));
        return 91;
    });
    ASSERT_NE(code, 91) << "strace is not installed";
    ASSERT_EQ(code, 0) << "sinkdrop-deliver failed";

    // The mail, as the root of the machine (the MTA) sees it.
    std::vector<fs::path> mails;
    for (const auto &e : fs::directory_iterator(drop))
        if (e.path().extension() == ".eml" && e.path() != claimedMail && e.path() != otherDrop)
            mails.push_back(e.path());
    ASSERT_EQ(mails.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(mails[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, dropper.uid());
    EXPECT_EQ(st.st_gid, dropGroup.gid());
    std::ifstream in(mails[0]);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "x-receiver: <Ann.5551234@fax.quorvel>\r");

    // The order of the durable steps.
    std::ifstream lines(trace);
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    auto at = [&](const std::string &call, size_t from) {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].find(call) != std::string::npos && calls[i].find("= -1") == std::string::npos)
                return i;
        return calls.size();
    };
    std::string all;
    for (const std::string &c : calls)
        all += c + "\n";
    const size_t flushed = at("fsync(", 0), renamed = at("renameat2(", flushed), synced = at("syncfs(", renamed),
                 ended = at("exit_group(0)", synced);
    EXPECT_LT(flushed, calls.size()) << all;
    EXPECT_LT(renamed, calls.size()) << "the rename does not follow the file's flush\n" << all;
    EXPECT_LT(synced, calls.size()) << "the new name is not flushed after the rename\n" << all;
    EXPECT_LT(ended, calls.size()) << "the tool did not end after the flush\n" << all;
}

}  // namespace
