// fresh_signals.cpp - spawn attributes with an empty signal mask and default
// signal handling (see fresh_signals.h).
#include "platform/process/fresh_signals.h"

#include <csignal>

namespace velt::platform {

CFreshSignalsAttr::CFreshSignalsAttr()
{
    if (posix_spawnattr_init(&attr_) != 0)
        return;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ok_)
        posix_spawnattr_destroy(&attr_);
}

CFreshSignalsAttr::~CFreshSignalsAttr()
{
    if (ok_)
        posix_spawnattr_destroy(&attr_);
}

}  // namespace velt::platform
