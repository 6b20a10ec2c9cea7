// child_test.h - run one test of the current test program in a child
// process, for tests that need a second process (locks, shared files).
//
// The child test is written as a disabled test (its name begins with
// DISABLED_) so that it never runs on its own; RunChildTest starts this
// program again with a filter that selects exactly that test, with extra
// environment variables, waits for it and returns its exit status (0 when the
// child test passed, -1 when it could not be started or did not exit).
// The child inherits VELT_PROGRAM_DIR and VELT_MACHINE_ROOT, so it works on
// the parent test's folders.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace velt::testing {

inline int RunChildTest(const std::string &test_name,
                        const std::vector<std::pair<std::string, std::string>> &env = {})
{
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=" + test_name};
    std::vector<std::string> vars;
    for (char **e = environ; *e; ++e)
        vars.emplace_back(*e);
    for (const auto &[name, value] : env)
        vars.push_back(name + "=" + value);

    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velt::testing
