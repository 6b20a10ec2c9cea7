// service_state.h - waiting in tests for the state a service process
// publishes through the service runtime.
#pragma once

#include "platform/kernel/wait.h"
#include "platform/scm/service_runtime.h"

#include <string>

namespace velt::testing {

// WaitForPublishedState - poll the status the service `name` publishes until
// it is `state`. The two minutes are no time-out of the step (it takes well
// below a second even on a loaded machine); they only turn a service that
// never gets there into a failed test instead of a hung one.
inline bool WaitForPublishedState(const std::string &name, DWORD state)
{
    for (int i = 0; i < 12000; ++i) {
        if (velt::scm::ReadServiceStatus(name).dwCurrentState == state)
            return true;
        Sleep(10);
    }
    return false;
}

}  // namespace velt::testing
