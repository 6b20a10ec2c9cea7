// test_accounts.h - system groups and non-root users made for one test (the
// tests run as root), and steps run as such a user: the drop writer and the
// fax server of the shared folders, played by other accounts as they are
// on a real machine.
//
// TestGroup makes a system group and removes it at the end; TestAccount
// makes a system user (no home, no shell) whose only group is either a
// group of its own, made and removed with it, or a TestGroup given, so two
// accounts can share a group. Made as root only: made() is false otherwise,
// or when groupadd or useradd failed. A name carries the test's process id,
// and one left by a killed run of the same id is removed first.
//
// TestAccount::Start runs a step in a forked process that has become the
// user (its group the only one, umask 007) and dies with the test;
// TestAccount::Run waits for it: the step's exit code, 98 when it did not
// exit, 99 when the process could not become the user. A step calls the
// system only (it runs in a fork of a threaded test).
#pragma once

#include <csignal>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velt::testing {

// RunQuietly - a command of the system's account tools; whether it succeeded.
inline bool RunQuietly(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class TestGroup {
public:
    // TestGroup - the group "<prefix><pid>".
    explicit TestGroup(const std::string &prefix) : name_(prefix + std::to_string(getpid()))
    {
        if (geteuid() != 0)
            return;
        Remove();
        made_ = RunQuietly("groupadd --system " + name_);
        const group *g = made_ ? getgrnam(name_.c_str()) : nullptr;
        made_ = g != nullptr;
        if (g)
            gid_ = g->gr_gid;
    }
    ~TestGroup()
    {
        if (made_)
            Remove();
    }
    TestGroup(const TestGroup &) = delete;
    TestGroup &operator=(const TestGroup &) = delete;

    bool made() const { return made_; }
    const std::string &name() const { return name_; }
    gid_t gid() const { return gid_; }

private:
    void Remove() const { RunQuietly("groupdel " + name_); }

    std::string name_;
    bool made_ = false;
    gid_t gid_ = 0;
};

class TestAccount {
public:
    // TestAccount - the user "<prefix><pid>" in a group of the same name of
    // its own.
    explicit TestAccount(const std::string &prefix) : name_(prefix + std::to_string(getpid()))
    {
        if (geteuid() != 0)
            return;
        Remove();
        ownGroup_ = RunQuietly("groupadd --system " + name_);
        Make(name_);
    }
    // TestAccount - the user "<prefix><pid>" whose group is `group`.
    TestAccount(const std::string &prefix, const TestGroup &group) : name_(prefix + std::to_string(getpid()))
    {
        if (geteuid() != 0 || !group.made())
            return;
        RunQuietly("userdel " + name_);
        Make(group.name());
    }
    ~TestAccount()
    {
        if (geteuid() == 0)
            Remove();
    }
    TestAccount(const TestAccount &) = delete;
    TestAccount &operator=(const TestAccount &) = delete;

    bool made() const { return made_; }
    const std::string &name() const { return name_; }
    // group - the name of the account's group.
    const std::string &group() const { return group_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Start - `step` in a forked process that has become the account; the
    // process's id.
    pid_t Start(const std::function<int()> &step) const
    {
        const pid_t pid = fork();
        if (pid == 0) {
            const gid_t groups[] = {gid_};
            if (setgroups(1, groups) != 0 || setresgid(gid_, gid_, gid_) != 0 || setresuid(uid_, uid_, uid_) != 0)
                _exit(99);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            umask(007);
            _exit(step());
        }
        return pid;
    }
    // Run - Start and wait: the step's exit code.
    int Run(const std::function<int()> &step) const
    {
        const pid_t pid = Start(step);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return 98;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
    }

private:
    void Make(const std::string &groupName)
    {
        group_ = groupName;
        made_ = RunQuietly("useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin -g " +
                           groupName + " " + name_);
        const passwd *p = made_ ? getpwnam(name_.c_str()) : nullptr;
        made_ = p != nullptr;
        if (p) {
            uid_ = p->pw_uid;
            gid_ = p->pw_gid;
        }
    }
    void Remove() const
    {
        RunQuietly("userdel " + name_);
        if (ownGroup_ || group_.empty())
            RunQuietly("groupdel " + name_);
    }

    std::string name_, group_;
    bool made_ = false, ownGroup_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace velt::testing
