// child_process.h - run part of a test in another real process.
//
// A test file declares a role with VELT_CHILD_ROLE(Name) { ...; return code; }.
// ChildProcess("Name") starts the test program itself again (/proc/self/exe)
// with VELT_CHILD_ROLE=Name in its environment; the role runs during static
// initialisation of that process and exits with the role's result, before
// GoogleTest starts. The environment (VELT_PROGRAM_DIR, VELT_MACHINE_ROOT
// of the TempEnv) is inherited; `arg` reaches the role as ChildArg().
// The child reports progress on a pipe: ChildSay("ready") there,
// ReadLine() here (blocking), so tests wait for events, never for time.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velt::testing {

// RegisterChildRole - run `fn` and exit when this process was started for `name`.
inline int RegisterChildRole(const char *name, int (*fn)())
{
    const char *role = std::getenv("VELT_CHILD_ROLE");
    if (role && std::strcmp(role, name) == 0)
        std::_Exit(fn());
    return 0;
}

// ChildArg - the argument given to ChildProcess.
inline std::string ChildArg()
{
    const char *a = std::getenv("VELT_CHILD_ARG");
    return a ? a : "";
}

// ChildSay - send one line to the parent (no-op when there is no pipe).
inline void ChildSay(const std::string &line)
{
    const char *fd = std::getenv("VELT_CHILD_PIPE");
    if (!fd)
        return;
    std::string l = line + "\n";
    (void)!write(std::atoi(fd), l.data(), l.size());
}

class ChildProcess {
public:
    explicit ChildProcess(const std::string &role, const std::string &arg = "")
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        readFd_ = fds[0];
        fcntl(readFd_, F_SETFD, FD_CLOEXEC);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "VELT_CHILD_", 11) != 0)
                env.emplace_back(*e);
        env.push_back("VELT_CHILD_ROLE=" + role);
        env.push_back("VELT_CHILD_ARG=" + arg);
        env.push_back("VELT_CHILD_PIPE=" + std::to_string(fds[1]));
        std::vector<char *> envp;
        for (auto &s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        char *argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    ~ChildProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(readFd_);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // ReadLine - the child's next line; "" when it closed the pipe (ended).
    std::string ReadLine()
    {
        std::string line;
        char c;
        while (read(readFd_, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    // Wait - the child's exit status (128 + signal when killed).
    int Wait()
    {
        if (pid_ <= 0)
            return status_;
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

    void Kill(int sig = SIGKILL) { kill(pid_, sig); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    int status_ = -1;
};

// SpawnDisabledTest - this test program again, running only the disabled
// test `name` ("Suite.DISABLED_Test"), with this process's environment: a
// child that runs a whole test body (fixtures, assertions) and may be killed
// at any point. Its pid, or -1.
inline pid_t SpawnDisabledTest(const std::string &name)
{
    std::string self = "/proc/self/exe";
    std::string also = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=" + name;
    char *argv[] = {self.data(), also.data(), filter.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

}  // namespace velt::testing

// VELT_CHILD_ROLE(Name) { body returning the exit code }
#define VELT_CHILD_ROLE(name)                                                                      \
    static int VeltChildRole_##name();                                                             \
    [[maybe_unused]] static const int veltChildRoleReg_##name =                                    \
        ::velt::testing::RegisterChildRole(#name, &VeltChildRole_##name);                          \
    static int VeltChildRole_##name()
