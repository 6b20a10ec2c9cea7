// service_runtime.h - a running service and how others reach it.
//
// Every service has a folder under the machine root, "services/<name>"
// (name in lower case). While its process runs as that service it holds:
//   lock     - an exclusive flock, taken when the process connects to the
//              control manager and released by the kernel when the process
//              ends (however it ends). Held = the service process is alive.
//   status   - the last status the service reported, "name=value" lines,
//              replaced atomically on every report (with the process id).
//   control  - a Unix stream socket on which the service takes controls: a
//              client connects, writes the control code (4 bytes), and reads
//              back the service's status (7 x 4 bytes) once the service's
//              handler has run.
// A service whose lock is free is stopped, whatever its status file says
// (a process killed with SIGKILL cannot report).
//
// This module is shared by both sides of the service control manager: the
// service process (dispatcher.h) and the callers that start, control and
// query services (the control manager's client calls).
#pragma once

#include "platform/core/wintypes.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Service status record, with the system's field order and numbers.
struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS *;

enum : DWORD {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

enum : DWORD {
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_INTERROGATE = 4,
    SERVICE_ACCEPT_STOP = 1,
};

enum : DWORD {
    SERVICE_WIN32_OWN_PROCESS = 0x10,
    SERVICE_INTERACTIVE_PROCESS = 0x100,
};

namespace velt::scm {

// The environment variable through which the control manager tells the
// process it starts which service it runs; a process started by hand lacks
// it, and its dispatcher then fails with 1063 as on Windows.
constexpr const char *kServiceEnv = "VELT_SCM_SERVICE";

// ServiceFolder - "<machine root>/services/<name in lower case>" (created).
std::string ServiceFolder(const std::string &name);

// ServiceProcessAlive - is a process running as the service (lock held)?
// `pid` receives the process id of its last status report (0 when none).
bool ServiceProcessAlive(const std::string &name, pid_t *pid = nullptr);

// ForgetService - remove the folder of a service that was deleted from the
// table: its lock, status and control socket, when no process runs as the
// service any more (a running process keeps them until it ends). False
// when a process still runs or a file cannot be removed.
bool ForgetService(const std::string &name);

// ReadServiceStatus - the service's status: its last report while the
// process lives; otherwise stopped, with the exit codes of its last report.
// Never fails: a service that never ran is stopped with zero codes.
SERVICE_STATUS ReadServiceStatus(const std::string &name);

// SendServiceControl - hand a control to the running service and receive
// its status after the handler ran. ERROR_SUCCESS, or:
// ERROR_SERVICE_NOT_ACTIVE (1062) when the service does not run;
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061) when it is stop-pending or stopped,
// or does not accept the control; ERROR_SERVICE_REQUEST_TIMEOUT (1053) when
// the handler does not answer within `timeoutMs`.
DWORD SendServiceControl(const std::string &name, DWORD control, SERVICE_STATUS &status,
                         DWORD timeoutMs = 30000);

// SplitCommandLine - the program and arguments of a service command line:
// blank-separated, double quotes group (and are removed).
std::vector<std::string> SplitCommandLine(const std::string &commandLine);

// StartServiceProcess - start the service's program (its command line from
// the service table, plus `extraArgs`) detached from the caller, and return
// once it has connected to the control manager (its first status report).
// A previous process of the service that reported stopped but has not ended
// yet is waited for first (at most `timeoutMs`), so a restart never meets
// the old process still holding its resources. ERROR_SUCCESS, or:
// ERROR_SERVICE_ALREADY_RUNNING (1056) when it runs; ERROR_SERVICE_REQUEST_TIMEOUT
// (1053) when it did not connect in time or ended without connecting;
// the spawn's error (e.g. ERROR_FILE_NOT_FOUND) when it cannot be started.
DWORD StartServiceProcess(const std::string &name, const std::string &commandLine,
                          const std::vector<std::string> &extraArgs, DWORD timeoutMs = 30000);

// RunningServiceLock - the service process's side of the lock and status
// file (used by the dispatcher).
class RunningServiceLock {
public:
    RunningServiceLock() = default;
    ~RunningServiceLock();
    RunningServiceLock(const RunningServiceLock &) = delete;
    RunningServiceLock &operator=(const RunningServiceLock &) = delete;

    // Acquire - take the lock; ERROR_SERVICE_ALREADY_RUNNING when another
    // process holds it, or the file error.
    DWORD Acquire(const std::string &name);
    // Publish - replace the status file with `status` and this process id.
    bool Publish(const SERVICE_STATUS &status);
    // Release - give up the lock (also done by the destructor).
    void Release();

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace velt::scm
