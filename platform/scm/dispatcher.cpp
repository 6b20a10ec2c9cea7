// dispatcher.cpp - the service process's side of the control manager.
#include "platform/scm/dispatcher.h"

#include "platform/core/lasterror.h"
#include "platform/security/private_files.h"
#include "platform/security/peer_credentials.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The one dispatched service of the process.
struct Dispatched {
    std::mutex lock;
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;
    SERVICE_STATUS current{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
    bool active = false;
    bool mainReturned = false;
    int wakeFd = -1;  // eventfd: stopped reported, or the service main returned
};

Dispatched g_service;

// Wake - make the dispatcher loop look at the state again.
void Wake()
{
    uint64_t one = 1;
    ssize_t w = ::write(g_service.wakeFd, &one, sizeof one);
    (void)w;
}

// Finished - under the lock: has the service stopped for good? It has when it
// reported stopped, or when its service main returned without a handler (no
// control could ever reach it).
bool Finished()
{
    return g_service.current.dwCurrentState == SERVICE_STOPPED ||
           (g_service.mainReturned && !g_service.handler);
}


// The lock lives until the process ends (see dispatcher.h).
velt::scm::RunningServiceLock &ProcessLock()
{
    static auto *lock = new velt::scm::RunningServiceLock;  // never destroyed
    return *lock;
}

SERVICE_STATUS CurrentStatus()
{
    std::lock_guard<std::mutex> guard(g_service.lock);
    return g_service.current;
}

// ServeControl - run the handler for one control and return the result.
DWORD ServeControl(DWORD control)
{
    LPHANDLER_FUNCTION handler;
    SERVICE_STATUS st;
    {
        std::lock_guard<std::mutex> guard(g_service.lock);
        handler = g_service.handler;
        st = g_service.current;
    }
    if (!handler || st.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    if (control == SERVICE_CONTROL_STOP &&
        (st.dwCurrentState == SERVICE_STOP_PENDING || !(st.dwControlsAccepted & SERVICE_ACCEPT_STOP)))
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE && control < 128)
        return ERROR_INVALID_PARAMETER;  // pause and continue are not offered
    handler(control);
    return ERROR_SUCCESS;
}

// AnswerClient - read one control from an accepted connection and answer.
void AnswerClient(int client)
{
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    DWORD control = 0;
    if (::recv(client, &control, sizeof control, MSG_WAITALL) != sizeof control)
        return;
    DWORD reply[8];
    reply[0] = ServeControl(control);
    SERVICE_STATUS st = CurrentStatus();
    std::memcpy(reply + 1, &st, sizeof st);
    ::send(client, reply, sizeof reply, MSG_NOSIGNAL);
}

// OpenControlSocket - listen on "<folder>/control"; -1 with the last error
// set when it cannot (ERROR_FILENAME_EXCED_RANGE for a path that does not
// fit a socket address: a shortened one would name another file).
int OpenControlSocket(const std::string &folder)
{
    std::string path = folder + "/control";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return -1;
    }
    ::unlink(path.c_str());  // left behind by a process that was killed
    // The socket file's mode is ours, not the umask's: only the owner (and
    // root) may connect; the peer is checked on each request all the same.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), S_IRWXU) != 0 || ::listen(fd, 8) != 0) {
        SetLastErrorFromErrno();
        ::close(fd);
        return -1;
    }
    return fd;
}

// WaitForWake - block until the next Wake (the wake descriptor is blocking).
void WaitForWake()
{
    uint64_t count;
    while (::read(g_service.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// StopAfterPollError - no control can reach the service once the dispatcher
// cannot wait for them: stop it from here (as soon as it accepts the stop)
// and wait for its end, rather than leave a service that nothing can stop.
void StopAfterPollError()
{
    for (;;) {
        SERVICE_STATUS st;
        {
            std::lock_guard<std::mutex> guard(g_service.lock);
            if (Finished())
                return;
            st = g_service.current;
        }
        if (st.dwCurrentState == SERVICE_STOP_PENDING || ServeControl(SERVICE_CONTROL_STOP) == ERROR_SUCCESS)
            WaitForWake();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // still starting: ask again
    }
}

// FailStart - end a start that could not connect: close what was opened,
// report stopped with `error` (so that nobody waits for the start), and
// leave the dispatcher inactive. Returns FALSE with the last error `error`.
BOOL FailStart(DWORD error, int listenFd, int sigFd, const sigset_t &oldMask)
{
    if (listenFd >= 0)
        ::close(listenFd);
    if (sigFd >= 0)
        ::close(sigFd);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    std::lock_guard<std::mutex> guard(g_service.lock);
    g_service.current = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, error, 0, 0, 0};
    ProcessLock().Publish(g_service.current);
    g_service.active = false;
    if (g_service.wakeFd >= 0)
        ::close(g_service.wakeFd);
    g_service.wakeFd = -1;
    SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *table)
{
    /*
     * Which service were we started for? A process started by hand has no
     * control manager to talk to.
     */
    const char *env = std::getenv(velt::scm::kServiceEnv);
    std::string name = env ? env : "";
    LPSERVICE_MAIN_FUNCTIONA proc = nullptr;
    for (; table && table->lpServiceName; ++table)
        if (!name.empty() && ::strcasecmp(table->lpServiceName, name.c_str()) == 0)
            proc = table->lpServiceProc;
    if (!proc) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // Programs this service starts are not services themselves.
    ::unsetenv(velt::scm::kServiceEnv);

    /*
     * Connect: take the lock, report start-pending, open the control socket.
     */
    DWORD err = ProcessLock().Acquire(name);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return FALSE;
    }
    std::string folder = velt::scm::ServiceFolder(name);
    {
        std::lock_guard<std::mutex> guard(g_service.lock);
        g_service.name = name;
        g_service.current = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 30000};
        g_service.active = true;
        g_service.wakeFd = ::eventfd(0, EFD_CLOEXEC);
        ProcessLock().Publish(g_service.current);
    }
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &oldMask);  // inherited by the service thread

    /*
     * Without any of the three the service could not be stopped: no wake
     * when it reports stopped, no controls, no SIGTERM. Such a start fails.
     */
    if (g_service.wakeFd < 0)
        return FailStart(Win32ErrorFromErrno(errno), -1, -1, oldMask);
    int listenFd = OpenControlSocket(folder);
    if (listenFd < 0)
        return FailStart(GetLastError(), -1, -1, oldMask);
    int sigFd = ::signalfd(-1, &term, SFD_CLOEXEC);
    if (sigFd < 0)
        return FailStart(Win32ErrorFromErrno(errno), listenFd, -1, oldMask);

    /*
     * Run the service main on its own thread; serve controls here until it
     * has returned.
     */
    std::thread serviceMain([proc, name] {
        std::string arg0 = name;
        char *argv[] = {arg0.data(), nullptr};
        proc(1, argv);
        std::lock_guard<std::mutex> guard(g_service.lock);
        g_service.mainReturned = true;
        Wake();
    });
    DWORD pollError = ERROR_SUCCESS;
    for (;;) {
        pollfd fds[3] = {{g_service.wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}, {sigFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            pollError = Win32ErrorFromErrno(errno);
            StopAfterPollError();
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t r = ::read(g_service.wakeFd, &count, sizeof count);
            (void)r;
        }
        {
            std::lock_guard<std::mutex> guard(g_service.lock);
            if (Finished())
                break;
        }
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info;
            if (::read(sigFd, &info, sizeof info) == sizeof info)
                ServeControl(SERVICE_CONTROL_STOP);  // SIGTERM is the stop control
        }
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // Controls come from our own user or root; others are refused
            // (and logged) before a byte of theirs is read.
            if (client >= 0) {
                if (velt::platform::AcceptStreamPeer(client, "service control"))
                    AnswerClient(client);
                ::close(client);
            }
        }
    }
    serviceMain.join();

    /*
     * Disconnect. A service main that returned without reporting stopped
     * leaves "stopped" with the process-aborted code, so that no caller
     * waits for a service that is gone.
     */
    ::unlink((folder + "/control").c_str());
    ::close(listenFd);
    ::close(sigFd);
    std::lock_guard<std::mutex> guard(g_service.lock);
    if (g_service.current.dwCurrentState != SERVICE_STOPPED) {
        g_service.current = SERVICE_STATUS{g_service.current.dwServiceType, SERVICE_STOPPED, 0,
                                           ERROR_PROCESS_ABORTED, 0, 0, 0};
        ProcessLock().Publish(g_service.current);
    }
    g_service.active = false;
    g_service.handler = nullptr;
    g_service.mainReturned = false;
    ::close(g_service.wakeFd);
    g_service.wakeFd = -1;
    if (pollError != ERROR_SUCCESS) {
        SetLastError(pollError);
        return FALSE;
    }
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char *serviceName, LPHANDLER_FUNCTION handler)
{
    std::lock_guard<std::mutex> guard(g_service.lock);
    if (!g_service.active || !serviceName || ::strcasecmp(serviceName, g_service.name.c_str()) != 0 || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    g_service.handler = handler;
    return &g_service;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    std::lock_guard<std::mutex> guard(g_service.lock);
    if (handle != &g_service || !g_service.active || !status) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_service.current = *status;
    bool published = ProcessLock().Publish(*status);
    if (status->dwCurrentState == SERVICE_STOPPED)
        Wake();
    return published ? TRUE : FALSE;
}
