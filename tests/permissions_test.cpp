// Who may read the machine's state, control the service and drop mail.
//
// Run as root: the state the program creates is checked bit by bit, and a
// second process that has become `nobody` (fork, then setresuid) tries what
// another local account would try. The service under test runs as root, so
// `nobody` is "another user" for every check of the peer's credentials.
#include "platform/files/fileapi.h"
#include "platform/mutex/named_mutex.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm_client.h"
#include "platform/scm/service_runtime.h"
#include "platform/serverdb/store.h"
#include "platform/testing/child_process.h"
#include "platform/testing/file_bytes.h"
#include "platform/testing/setup_receiver.h"
#include "platform/testing/temp_env.h"
#include "platform/testing/test_service.h"
#include "platform/window/window_directory.h"
#include "service/shared_group.h"
#include "service/tests/app_fixture.h"
#include "service/working_folders.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Results of the steps another user tries (exit codes of its process).
constexpr int kDone = 0;          // the step did what it asked for
constexpr int kNoAccess = 10;     // the system said EACCES (modes held)
constexpr int kRefusedByPeer = 11;  // connected, then the server hung up unanswered
constexpr int kOtherFailure = 12;

uid_t NobodyUid()
{
    passwd *p = getpwnam("nobody");
    return p ? p->pw_uid : 65534;
}

// RunAsUser - run `step` in a forked process that has dropped to `uid`,
// group `gid` and the supplementary `groups`; its exit code.
int RunAsUser(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()> &step)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            _exit(99);
        _exit(step());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

int RunAsNobody(const std::function<int()> &step) { return RunAsUser(NobodyUid(), NobodyUid(), {}, step); }

int ErrnoResult() { return errno == EACCES ? kNoAccess : kOtherFailure; }

// TryRead - open a file for reading.
int TryRead(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return ErrnoResult();
    close(fd);
    return kDone;
}

sockaddr_un Address(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// TryStop - send the stop control on the service's control socket; an
// answer means the service took it.
int TryStop(const std::string &socketPath)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = Address(socketPath);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return ErrnoResult();
    DWORD control = SERVICE_CONTROL_STOP;
    char reply[64];
    if (send(fd, &control, sizeof control, MSG_NOSIGNAL) != sizeof control && errno != EPIPE)
        return kOtherFailure;
    ssize_t n = recv(fd, reply, sizeof reply, 0);
    close(fd);
    return n > 0 ? kDone : kRefusedByPeer;
}

// TrySetupMessage - the datagram a broadcast of the setup message sends.
int TrySetupMessage(const std::string &socketPath)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a = Address(socketPath);
    const char text[] = "Lintrel_msg_setupwindows\n4\n1";
    if (sendto(fd, text, sizeof text - 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        return ErrnoResult();
    close(fd);
    return kDone;
}

// LogText - every log the processes of this test wrote, joined.
std::string LogText(const fs::path &program)
{
    std::string all;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(program / "logs", ec))
        all += velt::testing::FileBytes(e.path());
    return all;
}

bool WriteRegistryValue()
{
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Perms", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
        return false;
    const char secret[] = "password";
    bool ok = RegSetValueExA(k, "Secret", 0, REG_SZ, reinterpret_cast<const BYTE *>(secret), sizeof secret) == 0;
    RegCloseKey(k);
    return ok;
}

// SetGroupValue - one of the shared-group values of the configuration.
bool SetGroupValue(const char *value, const std::string &group)
{
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedGroupKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
        return false;
    bool ok = RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE *>(group.c_str()),
                             static_cast<DWORD>(group.size() + 1)) == 0;
    RegCloseKey(k);
    return ok;
}

bool SetSharedGroup(const std::string &group) { return SetGroupValue(kSharedGroupValue, group); }

// RunningService - a real service process (the test program itself),
// stopped by root at the end.
class RunningService {
public:
    explicit RunningService(const std::u16string &name) : name_(name)
    {
        EXPECT_TRUE(velt::testing::InstallTestService(name, 0, 1000));
        scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service_ = OpenServiceW(scm_, name.c_str(), SERVICE_ALL_ACCESS);
        EXPECT_TRUE(StartServiceW(service_, 0, nullptr));
        EXPECT_TRUE(velt::testing::WaitForServiceState(name, SERVICE_RUNNING));
    }
    ~RunningService()
    {
        SERVICE_STATUS st;
        ControlService(service_, SERVICE_CONTROL_STOP, &st);
        velt::testing::WaitForServiceState(name_, SERVICE_STOPPED);
        DeleteService(service_);
        CloseServiceHandle(service_);
        CloseServiceHandle(scm_);
    }
    std::string Folder() const { return velt::scm::ServiceFolder(std::string(name_.begin(), name_.end())); }
    DWORD State() const { return velt::scm::ReadServiceStatus(std::string(name_.begin(), name_.end())).dwCurrentState; }

private:
    std::u16string name_;
    SC_HANDLE scm_ = nullptr, service_ = nullptr;
};

// SetupReceiver - a window of another process (root) that reports every
// setup message it gets, until one with lParam 9.
VELT_CHILD_ROLE(SetupReceiver) { return velt::testing::ReportSetupMessages(); }

TEST(MachineRoot, EverythingUnderItIsForTheOwnerOnlyWhateverTheUmask)
{
    velt::testing::TempEnv env;
    mode_t old = umask(0);
    fs::path machine = env.root() / "fresh-machine";  // made by the program, not by the test
    setenv("VELT_MACHINE_ROOT", machine.c_str(), 1);
    {
        ASSERT_TRUE(WriteRegistryValue());
        velt::serverdb::DbResult result;
        ASSERT_TRUE(velt::serverdb::Store::Open(&result));
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "Perms mutex");
        ASSERT_TRUE(mutex);
        HWND w = CreateWindowW(u"#32770", u"Perms", 0, nullptr, nullptr, nullptr);
        ASSERT_TRUE(w && PublishTopLevelWindow(w));
        RunningService service(u"PermsModes");

        int checked = 0;
        EXPECT_EQ(fs::status(machine).permissions(), fs::perms::owner_all);
        for (const auto &e : fs::recursive_directory_iterator(machine)) {
            if (e.is_symlink() || e.is_socket())
                continue;
            auto expected = e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
            EXPECT_EQ(e.status().permissions(), expected) << e.path();
            ++checked;
        }
        EXPECT_GE(checked, 8);  // registry, database, mutex, window list, service lock and status, their folders
        DestroyWindow(w);
        CloseHandle(mutex);
    }
    umask(old);
}

// A database file that others could read is tightened when it is opened,
// keeps its data, and the log says so.
TEST(MachineRoot, ADatabaseFileReadableByOthersIsTightenedAtOpen)
{
    const struct {
        const char *file;
        mode_t found;
        std::function<bool()> open;
    } cases[] = {
        {"registry.db", 0644, WriteRegistryValue},
        {"registry.db", 0660, WriteRegistryValue},
        {"registry.db", 0640, WriteRegistryValue},
        {"serverdb/veltdb.sqlite", 0604, [] {
             velt::serverdb::DbResult r;
             return velt::serverdb::Store::Open(&r) != nullptr;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " found " + std::to_string(c.found));
        velt::testing::TempEnv env;
        fs::path file = env.machine() / c.file;
        fs::create_directories(file.parent_path());
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);  // an empty file is an empty database
        ASSERT_GE(fd, 0);
        fchmod(fd, c.found);
        close(fd);

        ASSERT_TRUE(c.open());
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        std::string log = LogText(env.program());
        EXPECT_NE(log.find(file.string()), std::string::npos) << log;
        EXPECT_NE(log.find("restricted to its owner"), std::string::npos) << log;
    }
}

// Another account reads no credentials, stops no service and presses no
// button: first because the modes keep it out, and, where an administrator
// opened the folders by hand, because the peer's user is checked.
TEST(AnotherUser, IsRefusedTheRegistryTheControlSocketAndTheSetupMessage)
{
    velt::testing::TempEnv env;
    fs::permissions(env.root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_TRUE(WriteRegistryValue());
    std::string registry = (env.machine() / "registry.db").string();
    RunningService service(u"PermsPeers");
    std::string control = service.Folder() + "/control";
    velt::testing::ChildProcess receiver("SetupReceiver");
    ASSERT_EQ(receiver.ReadLine(), "ready");
    std::string window = (env.machine() / "windows" / (std::to_string(receiver.pid()) + ".sock")).string();

    // As made: the machine root keeps every other account out.
    EXPECT_EQ(RunAsNobody([&] { return TryRead(registry); }), kNoAccess);
    EXPECT_EQ(RunAsNobody([&] { return TryStop(control); }), kNoAccess);
    EXPECT_EQ(RunAsNobody([&] { return TrySetupMessage(window); }), kNoAccess);

    // Folders opened by hand: the files keep their modes, the sockets check
    // who is calling.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    for (const auto &folder : {env.machine().string(), service.Folder(), (env.machine() / "services").string(),
                               (env.machine() / "windows").string()})
        fs::permissions(folder, open);
    fs::permissions(control, fs::perms::all);
    fs::permissions(window, fs::perms::all);
    EXPECT_EQ(RunAsNobody([&] { return TryRead(registry); }), kNoAccess);
    EXPECT_EQ(RunAsNobody([&] { return TryStop(control); }), kRefusedByPeer);
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(RunAsNobody([&] { return TrySetupMessage(window); }), kDone);  // sent, then dropped

    // Root's own message follows the refused one on the same socket: the
    // receiver sees root's alone.
    EXPECT_EQ(TrySetupMessage(window), kDone);
    EXPECT_EQ(receiver.ReadLine(), "4 1");
    UINT setup = RegisterWindowMessageA("Lintrel_msg_setupwindows");
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, setup, 0, 9));
    EXPECT_EQ(receiver.ReadLine(), "0 9");
    EXPECT_EQ(receiver.Wait(), 0);

    std::string log = LogText(env.program());
    std::string nobody = "user " + std::to_string(NobodyUid());
    EXPECT_NE(log.find("service control: refused a request of " + nobody), std::string::npos) << log;
    EXPECT_NE(log.find("window message: refused a request of " + nobody), std::string::npos) << log;
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
}

// The folders others drop into or exchange files through are shared with
// the configured groups, and only those: the drop folder with the drop
// group (the exchange group when only that is set), the incoming and
// outgoing folders with the exchange group, each with its mode. A member's
// drop lands and the MTA's file layer lists and reads it; without its
// group (or for a non-member) the drop is refused.
TEST(SharedGroup, EachFolderGoesToItsGroupWithItsModeAndADropIsReadByTheMta)
{
    velt::testing::TestGroup dropGroup("zqpd"), exchangeGroup("zqpx");
    ASSERT_TRUE(dropGroup.made() && exchangeGroup.made()) << "groupadd failed";
    const gid_t drop = dropGroup.gid(), exchange = exchangeGroup.gid();
    constexpr gid_t kNone = gid_t(-1);
    const struct {
        const char *name;
        const char *dropValue, *sharedValue;  // the configuration (null: not set)
        std::vector<gid_t> dropperGroups;
        int dropResult;
        gid_t sinkDropGroup, exchangeFoldersGroup;  // kNone: not shared
    } cases[] = {
        {"no group", nullptr, nullptr, {exchange}, kNoAccess, kNone, kNone},
        {"exchange group alone, both roles", nullptr, exchangeGroup.name().c_str(), {exchange}, kDone, exchange,
         exchange},
        {"two groups", dropGroup.name().c_str(), exchangeGroup.name().c_str(), {drop}, kDone, drop, exchange},
        {"two groups, dropper of the exchange group", dropGroup.name().c_str(), exchangeGroup.name().c_str(),
         {exchange}, kNoAccess, drop, exchange},
        {"drop group alone", dropGroup.name().c_str(), nullptr, {drop}, kDone, drop, kNone},
        {"not a member", nullptr, exchangeGroup.name().c_str(), {}, kNoAccess, exchange, exchange},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        velt::testing::TempEnv env;
        fs::permissions(env.root(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        fs::permissions(env.program(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        if (c.dropValue) {
            ASSERT_TRUE(SetGroupValue(kDropGroupValue, c.dropValue));
        }
        if (c.sharedValue) {
            ASSERT_TRUE(SetGroupValue(kSharedGroupValue, c.sharedValue));
        }
        std::string program = env.program().string();
        ASSERT_EQ(MakeWorkingFolders(program, program + "/in", program + "/out", ReadSharedGroups()), "");

        const struct {
            const char *folder;
            gid_t group;
            mode_t mode;
        } shares[] = {
            {"SinkDrop", c.sinkDropGroup, S_ISGID | S_ISVTX | 0730},
            {"in", c.exchangeFoldersGroup, S_ISGID | S_ISVTX | 0770},
            {"out", c.exchangeFoldersGroup, S_ISGID | 0770},
        };
        struct stat st;
        for (const auto &share : shares) {
            ASSERT_EQ(stat((program + "/" + share.folder).c_str(), &st), 0);
            if (share.group == kNone) {
                EXPECT_EQ(st.st_mode & (S_IWGRP | S_ISVTX), 0u) << share.folder;
                EXPECT_NE(st.st_gid, drop) << share.folder;
                EXPECT_NE(st.st_gid, exchange) << share.folder;
            } else {
                EXPECT_EQ(st.st_mode & 07777, share.mode) << share.folder;
                EXPECT_EQ(st.st_gid, share.group) << share.folder;
            }
        }
        for (const std::string &own : {program, program + "/temp"}) {
            ASSERT_EQ(stat(own.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IWGRP, 0u) << own;
            EXPECT_NE(st.st_gid, drop) << own;
            EXPECT_NE(st.st_gid, exchange) << own;
        }

        // The drop producer's way: a temporary name, then the final one.
        // Paths are made before the fork: the dropping process only calls the system.
        std::string dropped = program + "/SinkDrop/member.eml", part = dropped + ".tmp";
        int made = RunAsUser(NobodyUid(), NobodyUid(), c.dropperGroups, [&] {
            int fd = open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0640);
            if (fd < 0)
                return ErrnoResult();
            const char text[] = "x-receiver: <fax=1@fax>\r\n\r\nSubject: hi\r\n\r\nbody\r\n";
            bool ok = write(fd, text, sizeof text - 1) == sizeof text - 1 && close(fd) == 0;
            return ok && rename(part.c_str(), dropped.c_str()) == 0 ? kDone : kOtherFailure;
        });
        EXPECT_EQ(made, c.dropResult);
        if (c.dropResult != kDone)
            continue;

        ASSERT_EQ(stat(dropped.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, c.sinkDropGroup);  // the setgid folder gave it the group
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((program + "/SinkDrop/*.eml").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        EXPECT_STREQ(found.cFileName, "member.eml");
        FindClose(search);
        HANDLE f = CreateFileA(dropped.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        char buf[16] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(f, buf, 11, &read, nullptr));
        EXPECT_EQ(std::string(buf, read), "x-receiver:");
        CloseHandle(f);
    }
}

// The whole way: zqmta runs with the group configured, a member of the
// group drops a mail as the drop producer does, and it becomes a job.
TEST(SharedGroup, AMembersDropIsTurnedIntoAJobByTheRunningMta)
{
    group *mail = getgrnam("mail");
    ASSERT_TRUE(mail) << "the test needs the system group 'mail'";
    const gid_t mailGid = mail->gr_gid;
    velt::testing::AppEnv env;
    fs::permissions(env.root(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    ASSERT_TRUE(SetSharedGroup("mail"));
    velt::testing::Zqmta zqmta;
    ASSERT_TRUE(velt::testing::Started(env, 1));

    std::string drop = (env.program() / "SinkDrop" / "member.eml").string(), part = drop + ".part";
    int made = RunAsUser(NobodyUid(), NobodyUid(), {mailGid}, [&] {
        int fd = open(part.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0640);
        if (fd < 0)
            return ErrnoResult();
        const char text[] = "x-receiver: <Ann.5551234@fax.quorvel>\r\nFrom: bob@example.com\r\n"
                            "Subject: Note\r\n\r\nshort\r\n";
        bool ok = write(fd, text, sizeof text - 1) == sizeof text - 1 && close(fd) == 0;
        return ok && rename(part.c_str(), drop.c_str()) == 0 ? kDone : kOtherFailure;
    });
    ASSERT_EQ(made, kDone);

    auto jobs = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(env.program() / "out"))
            n += e.path().extension() == ".sfm";
        return n;
    };
    EXPECT_TRUE(velt::testing::WaitFor([&] { return jobs() == 1 && !fs::exists(drop); }));
    zqmta.Signal(SIGINT);
    EXPECT_EQ(zqmta.Wait(), 0);
}

// A group that does not exist is named with the value that names it, and
// no folder is given to any group.
TEST(SharedGroup, AnUnknownGroupIsNamedInTheFailure)
{
    const struct {
        SharedGroups groups;
        const char *value;
    } cases[] = {
        {{"", "no-such-group-here"}, "sharedgroup"},
        {{"no-such-group-here", "mail"}, "dropgroup"},
        {{"mail", "no-such-group-here"}, "sharedgroup"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        velt::testing::TempEnv env;
        std::string program = env.program().string();
        std::string why = MakeWorkingFolders(program, program + "/in", program + "/out", c.groups);
        EXPECT_NE(why.find("'no-such-group-here'"), std::string::npos) << why;
        EXPECT_NE(why.find(std::string("\"") + c.value + "\""), std::string::npos) << why;
        for (const char *shared : {"SinkDrop", "in", "out"}) {
            struct stat st;
            ASSERT_EQ(stat((program + "/" + shared).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & (S_IWGRP | S_ISVTX), 0u) << shared;
        }
    }
}

}  // namespace
