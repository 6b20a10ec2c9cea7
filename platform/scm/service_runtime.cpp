// service_runtime.cpp - lock, status file and control socket of a service.
#include "platform/scm/service_runtime.h"
#include "platform/files/lock_probe.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/core/text_lines.h"
#include "platform/files/replace_file.h"
#include "platform/kernel/wait.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velt::scm {

namespace {

std::string Lower(std::string s)
{
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// IsLockHeld - is the service's lock taken by some process? The test asks
// for the conflicting lock without taking it (OFD locks), so it can never
// make a starting service believe it runs twice.
bool IsLockHeld(const std::string &folder) { return velt::platform::FileLockHeld(folder + "/lock"); }

// ReadStatusFile - the last report in the status file, with its process id.
bool ReadStatusFile(const std::string &folder, SERVICE_STATUS &status, pid_t &pid)
{
    status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    pid = 0;
    std::string text;
    if (!velt::platform::ReadWholeFile(folder + "/status", text, 4096))
        return false;
    std::map<std::string, unsigned long> v;
    for (const auto &[name, value] : velt::platform::ParseKeyValueLines(text))
        v[name] = std::strtoul(value.c_str(), nullptr, 10);
    pid = static_cast<pid_t>(v["pid"]);
    status.dwServiceType = static_cast<DWORD>(v["type"]);
    status.dwCurrentState = static_cast<DWORD>(v["state"]);
    status.dwControlsAccepted = static_cast<DWORD>(v["controls"]);
    status.dwWin32ExitCode = static_cast<DWORD>(v["win32exitcode"]);
    status.dwServiceSpecificExitCode = static_cast<DWORD>(v["specificexitcode"]);
    status.dwCheckPoint = static_cast<DWORD>(v["checkpoint"]);
    status.dwWaitHint = static_cast<DWORD>(v["waithint"]);
    return true;
}

// ProcessEnded - the process is gone, or has ended and waits to be reaped
// (a zombie: the machine's first process does not always reap orphans).
bool ProcessEnded(pid_t pid)
{
    std::string text;
    if (!velt::platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", text, 4096))
        return true;
    auto paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z';
}

std::string SocketPath(const std::string &folder) { return folder + "/control"; }

// ReadFull / WriteFull - whole records over a stream socket.
bool ReadFull(int fd, void *buf, size_t len)
{
    auto *p = static_cast<char *>(buf);
    while (len) {
        ssize_t n = ::recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ServiceFolder(const std::string &name)
{
    std::string root = velt::platform::MachineRoot() + "/services";
    velt::platform::MakePrivateFolder(root);
    std::string folder = root + "/" + Lower(name);
    velt::platform::MakePrivateFolder(folder);
    return folder;
}

bool ServiceProcessAlive(const std::string &name, pid_t *pid)
{
    std::string folder = ServiceFolder(name);
    if (pid) {
        SERVICE_STATUS st;
        ReadStatusFile(folder, st, *pid);
    }
    return IsLockHeld(folder);
}

bool ForgetService(const std::string &name)
{
    std::string folder = ServiceFolder(name);
    if (IsLockHeld(folder))
        return false;
    bool ok = true;
    for (const char *file : {"/lock", "/status", "/control"})
        if (::unlink((folder + file).c_str()) != 0 && errno != ENOENT)
            ok = false;
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

SERVICE_STATUS ReadServiceStatus(const std::string &name)
{
    std::string folder = ServiceFolder(name);
    SERVICE_STATUS st;
    pid_t pid;
    bool reported = ReadStatusFile(folder, st, pid);
    if (!reported || !IsLockHeld(folder)) {
        // No process runs as the service: stopped, whatever was reported.
        // A process that ended without reporting stopped crashed or was killed.
        if (reported && st.dwCurrentState != SERVICE_STOPPED) {
            st.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
            st.dwServiceSpecificExitCode = 0;
        }
        st.dwCurrentState = SERVICE_STOPPED;
        st.dwControlsAccepted = 0;
        st.dwCheckPoint = 0;
        st.dwWaitHint = 0;
    }
    return st;
}

DWORD SendServiceControl(const std::string &name, DWORD control, SERVICE_STATUS &status, DWORD timeoutMs)
{
    std::string folder = ServiceFolder(name);
    status = ReadServiceStatus(name);
    if (status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;

    /*
     * Connect to the service's control socket. A process that holds the
     * lock but has no socket yet (still connecting) cannot take controls.
     */
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SetLastErrorFromErrno();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = SocketPath(folder);
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return ERROR_FILENAME_EXCED_RANGE;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    timeval tv{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    /*
     * Send the control; the answer is the result code and the status.
     */
    DWORD reply[8] = {};
    bool ok = ::send(fd, &control, sizeof control, MSG_NOSIGNAL) == sizeof control && ReadFull(fd, reply, sizeof reply);
    ::close(fd);
    if (!ok)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    std::memcpy(&status, reply + 1, sizeof status);
    return reply[0];
}

std::vector<std::string> SplitCommandLine(const std::string &commandLine)
{
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, have = false;
    for (char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (have)
                out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have)
        out.push_back(cur);
    return out;
}

DWORD StartServiceProcess(const std::string &name, const std::string &commandLine,
                          const std::vector<std::string> &extraArgs, DWORD timeoutMs)
{
    std::string folder = ServiceFolder(name);
    ULONGLONG deadline = GetTickCount64() + timeoutMs;

    /*
     * A live process of the service: refuse when it runs; when it has
     * reported stopped and is only ending, wait for its end first.
     */
    while (IsLockHeld(folder)) {
        if (ReadServiceStatus(name).dwCurrentState != SERVICE_STOPPED)
            return ERROR_SERVICE_ALREADY_RUNNING;
        if (GetTickCount64() >= deadline)
            return ERROR_SERVICE_ALREADY_RUNNING;
        Sleep(20);
    }

    /*
     * Prepare everything the child needs before forking: between fork and
     * exec only async-signal-safe calls are allowed.
     */
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty())
        return ERROR_INVALID_PARAMETER;
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (::access(args[0].c_str(), X_OK) != 0)
        return SetLastErrorFromErrno();
    std::vector<std::string> env;
    std::string marker = std::string(kServiceEnv) + "=";
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, marker.c_str(), marker.size()) != 0)
            env.emplace_back(*e);
    env.push_back(marker + name);
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return SetLastErrorFromErrno();

    /*
     * Start it detached: the intermediate child makes a new session and
     * forks the service process, which the caller never has to reap.
     */
    pid_t mid = ::fork();
    if (mid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return SetLastErrorFromErrno();
    }
    if (mid == 0) {
        ::setsid();
        pid_t svc = ::fork();
        if (svc == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ssize_t w = ::write(pipefd[1], &svc, sizeof svc);
        ::_exit(w == sizeof svc ? 0 : 1);
    }
    ::close(pipefd[1]);
    pid_t svc = -1;
    ssize_t got;
    do {
        got = ::read(pipefd[0], &svc, sizeof svc);
    } while (got < 0 && errno == EINTR);
    ::close(pipefd[0]);
    int st;
    while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof svc || svc <= 0)
        return ERROR_SERVICE_REQUEST_TIMEOUT;

    /*
     * Wait until the new process connects (reports with its own process id),
     * ends, or the time is up.
     */
    for (;;) {
        SERVICE_STATUS status;
        pid_t pid;
        if (ReadStatusFile(folder, status, pid) && pid == svc)
            return ERROR_SUCCESS;
        if (ProcessEnded(svc))
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        if (GetTickCount64() >= deadline)
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        Sleep(10);
    }
}

RunningServiceLock::~RunningServiceLock() { Release(); }

DWORD RunningServiceLock::Acquire(const std::string &name)
{
    Release();
    std::string folder = ServiceFolder(name);
    int fd = ::open((folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, velt::platform::kPrivateFileMode);
    if (fd < 0)
        return SetLastErrorFromErrno();
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    name_ = name;
    fd_ = fd;
    return ERROR_SUCCESS;
}

bool RunningServiceLock::Publish(const SERVICE_STATUS &s)
{
    if (fd_ < 0)
        return false;
    std::string text = "pid=" + std::to_string(::getpid()) + "\n" +
                       "type=" + std::to_string(s.dwServiceType) + "\n" +
                       "state=" + std::to_string(s.dwCurrentState) + "\n" +
                       "controls=" + std::to_string(s.dwControlsAccepted) + "\n" +
                       "win32exitcode=" + std::to_string(s.dwWin32ExitCode) + "\n" +
                       "specificexitcode=" + std::to_string(s.dwServiceSpecificExitCode) + "\n" +
                       "checkpoint=" + std::to_string(s.dwCheckPoint) + "\n" +
                       "waithint=" + std::to_string(s.dwWaitHint) + "\n";
    return velt::platform::ReplaceFileContents(ServiceFolder(name_) + "/status", text,
                                               velt::platform::kPrivateFileMode);
}

void RunningServiceLock::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace velt::scm
