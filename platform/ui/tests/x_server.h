// x_server.h - a private X server (Xvfb) for the window tests, and a
// helper that runs a program while the UI loop keeps turning.
//
// XServer starts "Xvfb -displayfd" on the first free display and stops it
// at the end; Started() is false (with the reason in Reason()) where no X
// server can start, and the tests then skip with that reason.
#pragma once

#include "platform/kernel/wait.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_loop.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace velt::testing {

class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            reason_ = "no pipe";
            return;
        }
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            reason_ = "Xvfb cannot be started (is the package xvfb installed?)";
            pid_ = -1;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it takes connections.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            reason_ = "Xvfb ended without a display";
            return;
        }
        display_ = ":" + number;
    }
    ~XServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool Started() const { return !display_.empty(); }
    const std::string &Display() const { return display_; }
    const std::string &Reason() const { return reason_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string reason_;
};

// PumpUntil - turn the UI loop until `done` holds; false when two minutes
// pass first (no time-out of the step: a condition that never comes fails
// the test instead of hanging it).
inline bool PumpUntil(const std::function<bool()> &done)
{
    ULONGLONG deadline = GetTickCount64() + 120000;
    while (!done()) {
        if (GetTickCount64() >= deadline)
            return false;
        UiPumpPending();
        UiBackend().Wait(0, nullptr, 20);
    }
    return true;
}

// RunPumping - run a program (searched on PATH) to its end while the UI
// loop turns; its exit status, or -1 when it cannot start.
inline int RunPumping(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velt::testing
