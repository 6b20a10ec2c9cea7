// Black-box tests of the rights the MTA sets, through the running demo with
// both groups set: faxsim, the fax server, runs as a non-root member of the
// exchange group under umask 022 (as demo_rig.h runs it), the drop writer is
// a non-root member of the drop group, zqmta runs as root under the umask of
// the row (022, 000 and 077: the modes must not follow it).
//
// FaxsimAsMember.MailFlows...: fax and SMS mail flow end to end (the fax
// server moves SMS jobs into out/sms, takes fax jobs and removes their
// storage), also once the fax server has renamed out/sms away; every mail
// is answered exactly once; no job or storage is left in out; every entry
// the MTA made in its program folder and machine root has the mode of its
// place; and a member that makes "<job>.d" as soon as it sees a job's name
// appear never gets the name first.
//
// FaxsimAsMember.SweepsLeave...: the start-up sweeps of drafts in out and of
// storages in out/sms remove a left-over tree only when it is wholly the
// MTA's and shaped as a storage; a lone draft of the fax server under the
// MTA's name form, a member's tree, or a tree of jobs under a draft's
// storage name is left whole with a log line.
#include "tests/demo_rig.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace demorig;
using namespace demorig::flow;
using velt::testing::TestAccount;
using velt::testing::TestGroup;
using velt::testing::WaitFor;

// What the demo script itself puts into the program folder (its own rights).
const char *const kScriptsFiles[] = {"zqmtares.dll", "zqgsmsrv.dll", "zqsmscomms.xml", "templates"};

// AllLogs - every log of the MTA (logs/*) in one text.
std::string AllLogs(const fs::path &program)
{
    std::string all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(program / "logs", ec))
        all += "--- " + e.path().filename().string() + "\n" + Read(e.path());
    return all;
}

// LinesWith - how many lines of `text` hold both `a` and `b`.
int LinesWith(const std::string &text, const std::string &a, const std::string &b)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    return n;
}

// Jobs - the jobs, drafts and storages in `folder` (not below it).
std::string Jobs(const fs::path &folder)
{
    std::string found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".sfm" || ext == ".sf_" || ext == ".d")
            found += e.path().filename().string() + " ";
    }
    return found;
}

// kNoRule, kScripts - ExpectedMode's answers for a place without a mode of
// its own, and for what the demo script made (its rights, not the MTA's).
constexpr long kNoRule = -1, kScripts = -2;

// ExpectedMode - the mode the MTA must give an entry it made at `rel` (below
// the program folder; `folder` when it is one), or kNoRule, kScripts.
long ExpectedMode(const fs::path &rel, bool folder)
{
    const std::string top = rel.begin()->string();
    const bool isTop = std::next(rel.begin()) == rel.end();
    for (const char *script : kScriptsFiles)
        if (top == script)
            return kScripts;
    if (top == "out")
        return isTop ? 02770 : folder ? 02770 : 0660;
    if (top == "in" || top == "SinkDrop")
        return isTop ? (top == "in" ? 03770 : 03730) : folder ? 0700 : 0600;
    if (top == "temp")
        return folder ? 0700 : 0600;
    if (top == "logs")
        return folder ? 0750 : 0640;
    return kNoRule;
}

// WrongModes - each entry of `uid` below `root` whose mode is not its
// place's: below the program folder by ExpectedMode; elsewhere (the
// program folder's own files, the machine root) no write right for group
// or others, and in the machine root no right for them at all.
std::string WrongModes(const fs::path &root, uid_t uid, bool machine)
{
    std::string wrong;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (ec || lstat(it->path().c_str(), &st) != 0 || st.st_uid != uid || S_ISLNK(st.st_mode))
            continue;
        const unsigned mode = st.st_mode & 07777;
        const fs::path rel = fs::relative(it->path(), root);
        const long expected = machine ? kNoRule : ExpectedMode(rel, S_ISDIR(st.st_mode));
        if (expected == kScripts)
            continue;
        bool fine = expected >= 0 ? mode == unsigned(expected) || (rel.begin()->string() == "logs" && mode == 0600)
                                  : (mode & (machine ? 077u : 022u)) == 0;
        if (!fine)
            wrong += rel.string() + " " + Octal(mode) + (expected >= 0 ? " (not " + Octal(unsigned(expected)) + ")" : "") +
                     "\n";
    }
    return wrong;
}

// StorageWatcher - (as a member of the exchange group) inotify on `out`
// until `stop` exists: for every name "<stem>.sf_" or "<stem>.sfm" another
// account makes, the folder "<stem>.d" made at once, as one who foresees
// where the job's files will go; for every job committed ("<stem>.sfm"),
// the modes of the job, its storage and the files in it as the fax server
// meets them. Writes into `result` how many it made, how many were refused,
// and each mode that is not the one handed over. 0, or 2 when it cannot
// watch.
int StorageWatcher(const fs::path &out, const fs::path &ready, const fs::path &stop, const fs::path &result)
{
    int made = 0, refused = 0;
    std::string wrongModes;
    const int watched = WatchNamesMade(
        out, stop, [&] { close(open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); },
        [&](const std::string &name) {
            const size_t dot = name.rfind('.');
            if (dot == std::string::npos || (name.substr(dot) != ".sf_" && name.substr(dot) != ".sfm"))
                return;
            struct stat st {};
            if (lstat((out / name).c_str(), &st) != 0 || st.st_uid == getuid())
                return;
            const fs::path storage = out / (name.substr(0, dot) + ".d");
            if (mkdir(storage.c_str(), 0770) == 0)
                ++made;
            else
                ++refused;
            if (name.substr(dot) != ".sfm")
                return;
            auto check = [&](const fs::path &p, unsigned mode) {
                struct stat at {};
                if (lstat(p.c_str(), &at) == 0 && (at.st_mode & 07777) != mode)
                    wrongModes += p.filename().string() + " " + Octal(at.st_mode & 07777) + "; ";
            };
            check(out / name, 0660);
            check(storage, 02770);
            std::error_code ec;
            for (const auto &e : fs::recursive_directory_iterator(storage, ec))
                check(e.path(), e.is_directory(ec) ? 02770 : 0660);
        });
    if (watched != 0)
        return watched;
    std::ofstream(result) << made << " " << refused << " " << wrongModes;
    return 0;
}

class FaxsimAsMember : public DemoTest {
protected:
    TestGroup dropGroup{"zqmd"};
    std::unique_ptr<TestAccount> drop;
    std::vector<pid_t> memberProcesses;
    fs::path faxHome;

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs as root only: it makes groups and users and acts as them";
        MakeFaxServerMember();
        drop = std::make_unique<TestAccount>("zqmdw", dropGroup);
        ASSERT_FALSE(faxUser.empty()) << "the fax server's account could not be made";
        ASSERT_TRUE(drop->made()) << "the drop writer's account could not be made";
        ASSERT_TRUE(SetGroup(demo, "dropgroup", dropGroup.name()));
        faxHome = env.root() / "faxhome";
        fs::create_directories(faxHome);
        ASSERT_EQ(chown(faxHome.c_str(), faxAccount->uid(), faxAccount->gid()), 0);
    }
    void TearDown() override
    {
        for (pid_t pid : memberProcesses) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        DemoTest::TearDown();
    }

    // StartUnder - the demo with zqmta (and all but faxsim) under `mask`.
    void StartUnder(mode_t mask)
    {
        Start([mask] {
            umask(mask);
            return true;
        });
    }

    // AsFaxServer - `step` run as the fax server's account: its exit code.
    int AsFaxServer(const std::function<int()> &step) const { return faxAccount->Run(step); }

    // ModeOf - the mode of `path` itself, -1 when it is not there.
    static long ModeOf(const fs::path &path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? long(st.st_mode & 07777) : -1;
    }
};

class FaxsimAsMemberUnderUmask : public FaxsimAsMember, public ::testing::WithParamInterface<mode_t> {};

TEST_P(FaxsimAsMemberUnderUmask, MailFlowsEveryModeIsSetAndNoStorageIsLeft)
{
    const fs::path out = program / "out", ready = faxHome / "ready", stop = faxHome / "stop",
                   result = faxHome / "result";
    StartUnder(GetParam());
    ASSERT_TRUE(WaitFor([&] { return fs::is_directory(out / "sms"); })) << Logs();

    // A member that makes the storage of every job it sees appear.
    const pid_t watcher = faxAccount->Start([&] { return StorageWatcher(out, ready, stop, result); });
    memberProcesses.push_back(watcher);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); }));

    // Fax and SMS mail, then out/sms renamed away by the fax server, then
    // more SMS mail: the SMS thread makes out/sms anew, with its mode.
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        const std::string fax = "fax rights " + std::to_string(i), sms = "sms rights " + std::to_string(i);
        ASSERT_EQ(DropAs(*drop, "fax" + std::to_string(i), FaxMail(fax), 0640), 0);
        ASSERT_EQ(DropAs(*drop, "sms" + std::to_string(i), SmsMail(sms), 0640), 0);
        answers.push_back(FaxAnswer(fax));
        answers.push_back(SmsAnswer(sms));
    }
    auto answered = [&] { return AllAnswered(sink, answers); };
    ASSERT_TRUE(WaitFor(answered)) << Logs();
    EXPECT_EQ(ModeOf(out / "sms"), 02770);
    ASSERT_EQ(AsFaxServer([&] { return rename((out / "sms").c_str(), (out / "sms.away").c_str()) == 0 ? 0 : errno; }),
              0)
        << "the fax server may rename out/sms (out is 2770)";
    const std::string renewed = "sms after renewal";
    ASSERT_EQ(DropAs(*drop, "smsrenewed", SmsMail(renewed), 0640), 0);
    answers.push_back(SmsAnswer(renewed));
    ASSERT_TRUE(WaitFor(answered)) << Logs();
    EXPECT_EQ(ModeOf(out / "sms"), 02770) << "the renewed out/sms";

    // Each answered once; the fax server took every job and removed its
    // storage; the SMS thread ended every SMS job.
    for (const std::string &a : answers)
        EXPECT_EQ(MailsHolding(sink, a), 1) << a;
    EXPECT_TRUE(WaitFor([&] { return Jobs(out).empty() && Jobs(out / "sms").empty(); }))
        << "left in out: " << Jobs(out) << "\nleft in out/sms: " << Jobs(out / "sms") << "\n" << Read(demo / "faxsim.log");
    EXPECT_EQ(Read(demo / "faxsim.log").find("kept "), std::string::npos) << Read(demo / "faxsim.log");

    // The member never made a storage first.
    std::ofstream(stop) << "";
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    memberProcesses.clear();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int made = -1, refused = -1;
    std::string wrongModes;
    std::ifstream results(result);
    results >> made >> refused;
    std::getline(results, wrongModes);
    wrongModes.erase(0, wrongModes.find_first_not_of(' ') == std::string::npos ? wrongModes.size()
                                                                                  : wrongModes.find_first_not_of(' '));
    EXPECT_EQ(made, 0) << "a member made a job's storage before the MTA";
    EXPECT_GT(refused, 0) << "the member saw no job appear";
    EXPECT_EQ(wrongModes, "") << "jobs, storages and stored files as the fax server met them";

    // The modes, whatever the umask: in/unprocessed and the logs named.
    EXPECT_EQ(ModeOf(program / "in" / "unprocessed"), 0700);
    EXPECT_EQ(ModeOf(program / "logs"), 0750);
    EXPECT_EQ(ModeOf(program / "logs" / "zqmta.csv"), 0640);
    EXPECT_EQ(WrongModes(program, geteuid(), false), "");
    EXPECT_EQ(WrongModes(demo / "machine", geteuid(), true), "");

    // What other accounts may do, as the kernel has it: the logs are closed
    // to the fax server and the drop writer.
    const fs::path logFile = program / "logs" / "zqmta.csv";
    EXPECT_EQ(AsFaxServer([&] { return open(logFile.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? errno : 0; }), EACCES);
    EXPECT_EQ(drop->Run([&] { return open(logFile.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? errno : 0; }), EACCES);
}

INSTANTIATE_TEST_SUITE_P(Umasks, FaxsimAsMemberUnderUmask, ::testing::Values(mode_t(022), mode_t(000), mode_t(077)),
                         [](const ::testing::TestParamInfo<mode_t> &info) { return "Umask0" + Octal(info.param); });

// A left-over as the start-up sweeps meet it: its draft (out) or none (out/sms),
// the tree under the storage name, who made each entry, and whether the sweep
// removes it.
struct LeftTree {
    const char *what;
    const char *stem;            // "mta<32 hex>"
    const char *folder;          // "out" or "out/sms"
    bool draftOfMember;          // the draft "<stem>.sf_" is the fax server's (else the MTA's; none in out/sms)
    bool treeOfMember;           // the folder "<stem>.d" is the fax server's (else the MTA's)
    std::vector<std::pair<std::string, bool>> entries;  // below "<stem>.d": path (a trailing '/' is a folder), the member's
    bool removed;
};

const LeftTree kLeftTrees[] = {
    {"the MTA's storage", "mta0123456789ABCDEF0123456789ABCD01", "out", false, false,
     {{"body.txt", false}, {"att/", false}, {"att/page.pdf", false}}, true},
    {"a lone draft of the fax server", "mta0123456789ABCDEF0123456789ABCD02", "out", true, true, {{"page.tif", true}},
     false},
    {"the fax server's tree under a draft's storage name", "mta0123456789ABCDEF0123456789ABCD03", "out", false, true,
     {{"page.tif", true}}, false},
    {"the MTA's storage with a member's file in it", "mta0123456789ABCDEF0123456789ABCD04", "out", false, false,
     {{"body.txt", false}, {"att/", false}, {"att/planted.txt", true}}, false},
    {"a tree of SMS jobs (out/sms renamed) under a draft's storage name", "mta0123456789ABCDEF0123456789ABCD05", "out",
     false, false,
     {{"mta0123456789ABCDEF0123456789ABCDAA.sfm", false},
      {"mta0123456789ABCDEF0123456789ABCDAA.d/", false},
      {"mta0123456789ABCDEF0123456789ABCDAA.d/body.txt", false}},
     false},
    {"an SMS job's storage of the MTA", "mta0123456789ABCDEF0123456789ABCD06", "out/sms", false, false,
     {{"body.txt", false}}, true},
    {"an SMS job's storage with a member's file in it", "mta0123456789ABCDEF0123456789ABCD07", "out/sms", false, false,
     {{"body.txt", false}, {"planted.txt", true}}, false},
};

TEST_F(FaxsimAsMember, SweepsLeaveEveryTreeTheyDidNotMakeWhole)
{
    // The folders as the MTA gives them to the exchange group.
    const fs::path out = program / "out";
    fs::create_directories(out / "sms");
    for (const fs::path &f : {out, out / "sms"}) {
        ASSERT_EQ(chown(f.c_str(), 0, faxGroup->gid()), 0);
        ASSERT_EQ(chmod(f.c_str(), 02770), 0);
    }
    // An entry as its maker gives it to the group (the MTA's as it makes
    // them in out: 2770 and 0660).
    auto make = [](const fs::path &path, bool folder) {
        if (folder)
            return mkdir(path.c_str(), 0770) == 0 && chmod(path.c_str(), 02770) == 0 ? 0 : errno;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        return fd >= 0 && write(fd, "x", 1) == 1 && fchmod(fd, 0660) == 0 && close(fd) == 0 ? 0 : errno;
    };
    for (const LeftTree &t : kLeftTrees) {
        const fs::path folder = program / t.folder, storage = folder / (std::string(t.stem) + ".d");
        if (std::string(t.folder) == "out") {
            const fs::path draft = folder / (std::string(t.stem) + ".sf_");
            ASSERT_EQ(t.draftOfMember ? AsFaxServer([&] { return make(draft, false); }) : make(draft, false), 0);
        }
        ASSERT_EQ(t.treeOfMember ? AsFaxServer([&] { return make(storage, true); }) : make(storage, true), 0) << t.what;
        for (const auto &[rel, members] : t.entries) {
            const bool folderEntry = rel.back() == '/';
            const fs::path at = storage / (folderEntry ? rel.substr(0, rel.size() - 1) : rel);
            ASSERT_EQ(members ? AsFaxServer([&] { return make(at, folderEntry); }) : make(at, folderEntry), 0)
                << t.what << ": " << rel;
        }
    }

    Start();
    // Both sweeps have run once the trees they remove are gone (the SMS
    // thread's log keeps warnings only).
    ASSERT_TRUE(WaitFor([&] {
        for (const LeftTree &t : kLeftTrees)
            if (t.removed && fs::exists(fs::symlink_status(program / t.folder / (std::string(t.stem) + ".d"))))
                return false;
        return true;
    })) << AllLogs(program);
    const std::string logs = AllLogs(program);
    for (const LeftTree &t : kLeftTrees) {
        const fs::path folder = program / t.folder, storage = folder / (std::string(t.stem) + ".d");
        EXPECT_EQ(fs::exists(fs::symlink_status(storage)), !t.removed) << t.what;
        if (std::string(t.folder) == "out") {
            EXPECT_EQ(fs::exists(fs::symlink_status(folder / (std::string(t.stem) + ".sf_"))), !t.removed) << t.what;
        }
        if (t.removed)
            continue;
        // Left whole: every entry still there, and told of once.
        for (const auto &[rel, members] : t.entries)
            EXPECT_TRUE(fs::exists(fs::symlink_status(storage / rel))) << t.what << ": " << rel;
        EXPECT_EQ(LinesWith(logs, "left", std::string(t.stem) + "."), 1) << t.what << " is not told of once:\n" << logs;
    }
}

}  // namespace
