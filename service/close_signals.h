// close_signals.h - SIGINT, SIGTERM and SIGHUP (the terminal closed) close
// the status window of a desktop run, as the user closing it would.
//
// BlockCloseSignals blocks the three signals in the calling thread; main()
// calls it first, before any thread exists, so every thread inherits the
// mask and no signal ends the process abruptly. CCloseOnSignals then takes
// them on a watcher thread (signalfd) and posts WM_CLOSE to the window,
// whose close runs the shutdown routine once. Under the service control
// manager the dispatcher takes SIGTERM itself (as the stop control) and no
// watcher runs: SIGINT and SIGHUP stay blocked there, so a service ignores
// them (it has no terminal to lose).
#pragma once

#include "platform/window/window.h"

#include <thread>

// BlockCloseSignals - block SIGINT, SIGTERM and SIGHUP in the calling thread.
void BlockCloseSignals();

class CCloseOnSignals {
public:
    CCloseOnSignals() = default;
    ~CCloseOnSignals() { Stop(); }
    CCloseOnSignals(const CCloseOnSignals &) = delete;
    CCloseOnSignals &operator=(const CCloseOnSignals &) = delete;

    // Start - watch for the signals and close `window` on the first one.
    // False when the watcher cannot be set up.
    bool Start(HWND window);
    // Stop - end the watcher (nothing when none runs).
    void Stop();

private:
    std::thread watcher_;
    int signalFd_ = -1;
    int stopFd_ = -1;
};
