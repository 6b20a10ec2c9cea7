// app_fixture.h - what the application tests share: a private program
// folder and machine root with the folders the service needs and its
// resource library, and waiting for a condition the code publishes.
#pragma once

#include "platform/kernel/wait.h"
#include "platform/testing/temp_env.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace velt::testing {

// AppEnv - TempEnv plus "in", "out", "temp" and "zqmtares.dll".
class AppEnv : public TempEnv {
public:
    AppEnv()
    {
        // A configuration sheet ("setup:<part>") opens no window unless a
        // test hands it a display of its own.
        unsetenv("DISPLAY");
        for (const char *folder : {"in", "out", "temp"})
            std::filesystem::create_directories(program() / folder);
        std::filesystem::copy_file(std::filesystem::path(VELT_BUILD_DIR) / "zqmtares.dll",
                                   program() / "zqmtares.dll");
    }
    std::filesystem::path file(const char *name) const { return program() / name; }
    bool exists(const char *name) const { return std::filesystem::exists(file(name)); }
    void touch(const char *name) const { std::ofstream(file(name)) << ""; }
    // read - the whole file ("" when missing).
    std::string read(const std::filesystem::path &path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string serviceLog() const { return read(program() / "logs" / "zqmta.csv"); }
};

// WaitFor - poll `condition` every 5 ms until it holds or `ms` passed. The
// default two minutes are no time-out of the step waited for (the tests wait
// on what the code publishes, however long a loaded machine takes); they only
// turn a condition that never comes into a failed test instead of a hung one.
inline bool WaitFor(const std::function<bool()> &condition, DWORD ms = 120000)
{
    ULONGLONG deadline = GetTickCount64() + ms;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(5);
    }
    return true;
}

// CountOf - how often `needle` occurs in `text`.
inline int CountOf(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// WorkerEvents - how often the worker named `worker` logged its start
// (`event` "started") or end ("stopped"), whether a stand-in that idles or
// a real worker.
inline int WorkerEvents(const std::string &log, const std::string &worker, const std::string &event)
{
    return CountOf(log, worker + ": idle worker " + event + ".") + CountOf(log, worker + ": " + event + ".");
}

// Zqmta - the built program started with arguments (inheriting the
// environment); killed when still running at the end of the test.
class Zqmta {
public:
    explicit Zqmta(std::vector<std::string> args = {})
    {
        std::string exe = std::string(VELT_BUILD_DIR) + "/zqmta";
        args.insert(args.begin(), exe);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~Zqmta()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    // Wait - the exit status (128 + signal when a signal ended it).
    int Wait()
    {
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // Running - has it not ended yet?
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void Signal(int sig) { kill(pid_, sig); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Started - the status file shows the service idle, and `n` runs started workers.
inline bool Started(const AppEnv &env, int n)
{
    return WaitFor([&] {
        return env.read(env.file("mtastat.txt")).find("1002|MTA service|Idle") != std::string::npos &&
               WorkerEvents(env.serviceLog(), "DloadThread", "started") >= n;
    });
}

}  // namespace velt::testing
