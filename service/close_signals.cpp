// close_signals.cpp - the desktop run's signal watcher.
#include "service/close_signals.h"

#include "service/service_log.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// CloseSignals - the signals that close a desktop run.
sigset_t CloseSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockCloseSignals()
{
    sigset_t set = CloseSignals();
    // Only threads created after this call inherit the mask; threads that already run keep their
    // own.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool CCloseOnSignals::Start(HWND window)
{
    // Ends and joins a watcher left by an earlier Start and closes its descriptors before new ones
    // are made.
    Stop();
    // signalfd reads only signals that are blocked; an unblocked one would still take its default
    // action.
    BlockCloseSignals();
    sigset_t set = CloseSignals();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || stopFd_ < 0) {
        // No thread exists yet; Stop closes whichever descriptor did open and resets both to -1.
        Stop();
        return false;
    }
    watcher_ = std::thread([this, window] {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                ServiceLogError("The signal watcher failed [errno %d]: SIGINT, SIGTERM and SIGHUP no longer close "
                                "the status window.", errno);
                return;
            }
            // The stop event is checked before the signal, so Stop ends the loop even when a
            // signal is pending, without posting.
            if (fds[1].revents)
                return;
            signalfd_siginfo info;
            // A failed or short read posts nothing, and the loop polls again.
            if (fds[0].revents && read(signalFd_, &info, sizeof info) == sizeof info) {
                ServiceLogInfo("Signal %u: closing the status window.", info.ssi_signo);
                PostMessageW(window, WM_CLOSE, 0, 0);
                // Later signals are taken and dropped: the close runs once.
            }
        }
    });
    return true;
}

void CCloseOnSignals::Stop()
{
    if (watcher_.joinable()) {
        uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        watcher_.join();
    }
    if (signalFd_ >= 0)
        close(signalFd_);
    if (stopFd_ >= 0)
        close(stopFd_);
    signalFd_ = stopFd_ = -1;
}
