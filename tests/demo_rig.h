// demo_rig.h - the demo (scripts/demo.sh: zqmta, faxsim, the SMTP sink and
// the GSM simulator on a private demo folder) run by a test as a newcomer
// runs it, and reading what it publishes: the sink's mail, the logs, the
// processes of its session.
//
// The fax server is not root on a real machine: run as root, DemoTest makes
// an exchange group and a non-root member of it, names the group in the
// demo's registry ("sharedgroup") and has the demo run faxsim as that
// member under umask 022 (VELT_FAX_USER). A test that makes its own member
// names it in `faxUser` before Start; one that needs faxsim to run as the
// script's own user (root, or the account a test runs the demo as) sets
// `faxsimAsScriptsUser`.
#pragma once

#include "platform/jobfile/fax_frmt_message.h"
#include "platform/unicode/utf8.h"
#include "service/tests/app_fixture.h"
#include "tests/test_accounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace demorig {

namespace fs = std::filesystem;

// kGroupsKey - the registry key whose values name the shared folders' groups
// ("dropgroup", "sharedgroup").
inline const char kGroupsKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG";

// SetGroup - the registry value `value` ("dropgroup", "sharedgroup") of the
// demo on `demo` set to `group` by velt-reg, in the demo's machine root
// (made when missing); whether it was set.
inline bool SetGroup(const fs::path &demo, const std::string &value, const std::string &group)
{
    const fs::path machine = demo / "machine";
    fs::create_directories(machine);
    const std::string set = "VELT_MACHINE_ROOT='" + machine.string() + "' " + VELT_BUILD_DIR +
                            "/tools/velt-reg set '" + kGroupsKey + "' " + value + " REG_SZ " + group + " >/dev/null";
    return std::system(set.c_str()) == 0;
}

// SetGroups - both groups of the demo on `demo` set: `exchange` the fax
// server's ("sharedgroup"), `drop` the drop writer's ("dropgroup").
inline bool SetGroups(const fs::path &demo, const std::string &exchange, const std::string &drop)
{
    return SetGroup(demo, "sharedgroup", exchange) && SetGroup(demo, "dropgroup", drop);
}

// WatchNamesMade - (in an account's process) inotify on `folder` until
// `stop` exists: `ready` called once the watch stands, then `made` with the
// name of every entry created in or moved into `folder`. 0, or 2 when it
// cannot watch.
inline int WatchNamesMade(const fs::path &folder, const fs::path &stop, const std::function<void()> &ready,
                          const std::function<void(const std::string &)> &made)
{
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return 2;
    ready();
    alignas(inotify_event) char buffer[16384];
    while (access(stop.c_str(), F_OK) != 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            usleep(200);
            continue;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len > 0 && event->name[0] != '\0')
                made(event->name);
        }
    }
    close(fd);
    return 0;
}

// Utf16Text - `text` (ASCII) as a UTF-16LE file holds it, behind its byte
// order mark: the body file of a result job.
inline std::string Utf16Text(const std::string &text)
{
    std::string bytes = "\xFF\xFE";
    for (char c : text)
        bytes += std::string{c, '\0'};
    return bytes;
}

// WriteResultJob - a result job as the fax server writes it at `made` (a
// ".sfm" path; its storage "<name>.d" beside it): from "Fax", `subject`,
// report type 1, for `to` (no recipient when empty), `body` as its body
// file and `attachments` stored. A step that fails fails the test.
inline void WriteResultJob(const fs::path &made, const std::string &subject, const std::u16string &to,
                           const fs::path &body, const std::vector<fs::path> &attachments)
{
    CFaxFrmtMessage job;
    EXPECT_TRUE(job.Create(made.c_str()));
    job.SetSender(u"Fax");
    job.SetSubject(velt::charset::Utf8ToUtf16(subject).c_str());
    job.SetReportFlags(0x100);
    job.SetReportType(1);
    personalinfo_s info{};
    if (!to.empty()) {
        EXPECT_TRUE(job.RecipAdd(to.c_str(), &info));
    }
    EXPECT_TRUE(job.SetBodyFile(body.c_str()));
    for (const fs::path &a : attachments)
        EXPECT_GE(job.AddAttachment(a.c_str()), 0);
    EXPECT_EQ(job.Close(), S_OK);
}
using velt::testing::WaitFor;

inline std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Become - run in the demo's process before the script, e.g. to take
// another account; false ends that process (status 126) instead.
using Become = std::function<bool()>;

// StartDemo - the demo script in a session of its own (so the test can
// signal its process group as a terminal would); its output in `log`; with
// `arg`, the script runs `zqmta arg` alone; with `become`, as what it makes
// of the process (the log is opened before).
inline pid_t StartDemo(const fs::path &demo, const fs::path &log, const char *arg = nullptr,
                       const Become &become = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (become && !become())
            _exit(126);
        setenv("VELT_DEMO_DIR", demo.c_str(), 1);
        setenv("VELT_BUILD_DIR", VELT_BUILD_DIR, 1);
        const std::string script = std::string(VELT_SOURCE_DIR) + "/scripts/demo.sh";
        execl("/bin/bash", "bash", script.c_str(), arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// ProcessesOfSession - the processes (other than zombies) whose session is `sid`.
inline std::vector<std::string> ProcessesOfSession(pid_t sid)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = Read(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, ppid, pgrp, session.
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
            session == sid && state != 'Z')
            found.push_back(stat.substr(0, close + 1));
    }
    return found;
}

// DemoRun - the whole demo started on `demo`, its output in `log`; a test
// that fails before it ended the demo leaves none running behind it.
class DemoRun {
public:
    DemoRun(const fs::path &demo, const fs::path &log, const Become &become = {})
        : pid_(StartDemo(demo, log, nullptr, become)), log_(log)
    {
    }
    ~DemoRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    DemoRun(const DemoRun &) = delete;
    DemoRun &operator=(const DemoRun &) = delete;

    // pid - the script's process, which leads the demo's session.
    pid_t pid() const { return pid_; }
    // WaitRunning - wait until the script says that all of it runs.
    bool WaitRunning() const
    {
        return pid_ > 0 && WaitFor([&] { return Read(log_).find("Ctrl-C stops them all.") != std::string::npos; });
    }

    // End - send `signal` to the demo's whole process group, as a terminal
    // does, and wait for the script: its exit status, -1 when it did not
    // exit by itself.
    int End(int signal)
    {
        if (kill(-pid_, signal) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // EndWaiting - as End, but the wait for the script is WaitFor's: false
    // when it did not end (a stop that hangs fails the test, not the run;
    // the demo is then left to a later End or to the destructor). `status`
    // gets its exit status, -1 when it did not exit by itself; `ms` is
    // WaitFor's guard.
    bool EndWaiting(int signal, int &status, DWORD ms = 120000)
    {
        status = -1;
        if (reaped_ || kill(-pid_, signal) != 0)
            return false;
        int raw = 0;
        if (!WaitFor([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, ms))
            return false;
        reaped_ = true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }

private:
    pid_t pid_;
    fs::path log_;
    bool reaped_ = false;
};

// Leftovers - the processes of the demo's session still there, one a line.
inline std::string Leftovers(pid_t sid)
{
    std::string left;
    for (const std::string &p : ProcessesOfSession(sid))
        left += p + "\n";
    return left;
}

// MailHolding - the sink's message that holds `text`, with its envelope.
inline std::string MailHolding(const fs::path &mail, const std::string &text)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(mail, ec))
        if (e.path().extension() == ".eml") {
            const std::string data = Read(e.path());
            if (data.find(text) != std::string::npos)
                return Read(fs::path(e.path()).replace_extension(".env")) + data;
        }
    return "";
}

// flow - mail dropped into the demo and the answers it gets, for the tests
// that follow mail through it (a namespace of its own: other tests name
// helpers of their own alike).
namespace flow {

// Mail - a plain text mail for `receiver` from `from` as the drop writer
// hands it over.
inline std::string Mail(const std::string &receiver, const std::string &subject, const std::string &text,
                        const std::string &from = "<flow@example.com>")
{
    return "x-receiver: <" + receiver + ">\r\nFrom: " + from + "\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
}
inline std::string FaxMail(const std::string &subject) { return Mail("T.5550123@fax.quorvel", subject, "Hello."); }
inline std::string SmsMail(const std::string &subject)
{
    return Mail("07700900123@sms.quorvel", subject, "Lunch at one?");
}
// FaxAnswer, SmsAnswer - what the answer to such a mail holds once sent.
inline std::string FaxAnswer(const std::string &subject) { return "Subject: Fax sent: " + subject + "\r\n"; }
inline std::string SmsAnswer(const std::string &subject) { return "Subject: SMS \"" + subject + "\" sent"; }

// MailsHolding - how many messages of the sink hold `text`.
inline int MailsHolding(const fs::path &sink, const std::string &text)
{
    int n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(sink, ec))
        n += e.path().extension() == ".eml" && Read(e.path()).find(text) != std::string::npos;
    return n;
}

// AllAnswered - whether the sink holds a message with each of `answers`.
inline bool AllAnswered(const fs::path &sink, const std::vector<std::string> &answers)
{
    for (const std::string &a : answers)
        if (MailsHolding(sink, a) == 0)
            return false;
    return true;
}

// Octal - a mode as "0NNN".
inline std::string Octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

}  // namespace flow

// DemoTest - a test with the demo on a private folder, started by Start
// and ended (SIGTERM) at the test's end when still running.
class DemoTest : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    const fs::path demo = env.root() / "demo", log = env.root() / "demo.txt";
    const fs::path program = demo / "program", sink = demo / "mail";
    std::unique_ptr<DemoRun> run;
    // The account faxsim runs as (a member of the exchange group the demo's
    // registry names); made by Start when empty, unless faxsimAsScriptsUser.
    std::string faxUser;
    bool faxsimAsScriptsUser = false;
    std::unique_ptr<velt::testing::TestGroup> faxGroup;
    std::unique_ptr<velt::testing::TestAccount> faxAccount;

    // Start - runs the demo (as what `become` makes of its process), faxsim
    // as `faxUser`, and waits until it says it runs.
    void Start(const Become &become = {})
    {
        if (faxUser.empty() && !faxsimAsScriptsUser && geteuid() == 0)
            MakeFaxServerMember();
        const std::string fax = faxUser;
        run = std::make_unique<DemoRun>(demo, log, [become, fax] {
            if (!fax.empty())
                setenv("VELT_FAX_USER", fax.c_str(), 1);
            return !become || become();
        });
        ASSERT_TRUE(run->WaitRunning()) << Read(log);
    }

    // MakeFaxServerMember - the exchange group and its member that faxsim
    // runs as, named in the demo's registry; the demo's folders reachable
    // by it (not the machine root). faxsim stays root's when they cannot
    // be made.
    void MakeFaxServerMember()
    {
        faxGroup = std::make_unique<velt::testing::TestGroup>("zqrx");
        faxAccount = std::make_unique<velt::testing::TestAccount>("zqrf", *faxGroup);
        if (!faxGroup->made() || !faxAccount->made())
            return;
        fs::permissions(env.root(), fs::perms(0711));
        fs::create_directories(program);
        fs::permissions(demo, fs::perms(0755));
        fs::permissions(program, fs::perms(0755));
        if (SetGroup(demo, "sharedgroup", faxGroup->name()))
            faxUser = faxAccount->name();
    }
    void TearDown() override
    {
        if (run)
            run->End(SIGTERM);
    }

    // Drop - a whole mail file into SinkDrop (written aside, then renamed).
    void Drop(const std::string &name, const std::string &mail) const
    {
        const fs::path part = program / "SinkDrop" / (name + ".part");
        std::ofstream(part, std::ios::binary) << mail;
        fs::rename(part, program / "SinkDrop" / (name + ".eml"));
    }

    // DropAs - a whole mail into SinkDrop as `writer` (the drop writer):
    // written under a name of its own (created with `mode`, never over an
    // entry or through a link), then renamed to "<name>.eml". 0, or the
    // errno of the step that failed.
    int DropAs(const velt::testing::TestAccount &writer, const std::string &name, const std::string &mail,
               mode_t mode = 0660) const
    {
        const fs::path part = program / "SinkDrop" / (name + ".part"), eml = program / "SinkDrop" / (name + ".eml");
        return writer.Run([&] {
            const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0)
                return errno ? errno : 1;
            if (write(fd, mail.data(), mail.size()) != ssize_t(mail.size())) {
                const int failed = errno ? errno : EIO;
                close(fd);
                return failed;
            }
            return close(fd) == 0 && rename(part.c_str(), eml.c_str()) == 0 ? 0 : errno;
        });
    }

    std::string ServiceLog() const { return Read(program / "logs/zqmta.csv"); }
    std::string Logs() const { return ServiceLog() + Read(program / "ltmta.txt") + Read(demo / "faxsim.log"); }
};

}  // namespace demorig
