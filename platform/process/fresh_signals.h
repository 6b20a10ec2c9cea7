// fresh_signals.h - spawn attributes that start a child program with the
// signal state a program expects at its start.
//
// zqmta blocks SIGINT, SIGTERM and SIGHUP in every thread (a watcher thread
// takes them) and a service ignores some of them. A blocked mask and ignored
// signals survive exec, so without these attributes a program it starts
// could not be stopped by SIGTERM or by a closed terminal. The attributes
// clear the mask and put every signal back to its default handling.
#pragma once

#include <spawn.h>

namespace velt::platform {

class CFreshSignalsAttr {
public:
    CFreshSignalsAttr();
    ~CFreshSignalsAttr();
    CFreshSignalsAttr(const CFreshSignalsAttr &) = delete;
    CFreshSignalsAttr &operator=(const CFreshSignalsAttr &) = delete;

    // get - for posix_spawn's attribute argument; null when the attributes
    // could not be made (the child then inherits the signal state).
    const posix_spawnattr_t *get() const { return ok_ ? &attr_ : nullptr; }

private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

}  // namespace velt::platform
