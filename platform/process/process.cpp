// process.cpp - processes over posix_spawn, reaped by a thread each.
#include "platform/process/process.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/process/fresh_signals.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own environment, passed to the child when no block is given.
extern char **environ;

using velt::platform::NativePath;
using velt::platform::Utf8FromUtf16;

namespace {

// A waitable kernel object for one child: waits on it end once `ended` is set.
class ProcessObject : public KernelObject {
public:
    explicit ProcessObject(pid_t pid) : pid(pid) {}
    bool IsWaitable() const override { return true; }
    // The signalled state ignores the waiter's argument and depends only on `ended`.
    bool IsSignalled(DWORD) const override { return ended; }

    // kill may use the pid only until the reaper has waited for it.
    const pid_t pid;
    bool ended = false;       // under the kernel lock
    DWORD exitCode = 0;       // under the kernel lock, once ended
    bool terminated = false;  // TerminateProcess set terminateCode
    DWORD terminateCode = 0;
};

// Reap - the child's own thread: wait for its end, publish the exit code.
void Reap(ProcessObject *p)
{
    int st = 0;
    // waitpid is retried when a signal interrupts it. If it fails for another reason, st stays 0,
    // which WIFEXITED reads as exit status 0.
    while (waitpid(p->pid, &st, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> g(KernelLock());
        // A terminate code wins over the SIGKILL status: TerminateProcess(h, 7) gives 7, not 128 +
        // 9. A child ended by SIGTERM (15) without it gives 143.
        if (p->terminated)
            p->exitCode = p->terminateCode;
        else if (WIFEXITED(st))
            p->exitCode = static_cast<DWORD>(WEXITSTATUS(st));
        else
            p->exitCode = 128 + static_cast<DWORD>(WTERMSIG(st));
        // ended is set under the same lock as exitCode, so GetExitCodeProcess never sees an end
        // without its code.
        p->ended = true;
    }
    // Waiters are woken after the lock is released.
    KernelNotify();
    // This drops the reference that Start took for this thread.
    ReleaseObject(p);  // the reaper's reference
}

// stat follows links; only a regular file counts, so a folder of the same name is passed over.
bool IsFile(const std::string &p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ResolveProgram - the file to run (see the header); "" when none exists.
std::string ResolveProgram(const std::string &program)
{
    // A name with a folder is used as it stands; Start checks that it exists.
    if (program.find('/') != std::string::npos)
        return program;
    // The file beside this program comes first, before any PATH entry.
    std::string beside = velt::platform::ProgramFolder() + "/" + program;
    if (IsFile(beside))
        return beside;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // `<=` lets the entry after the last colon be tried. Empty entries are skipped, not taken as
    // the current folder: "/a::/b" tries only /a and /b.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && IsFile(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

// Walks "k=v\0" entries until the empty one that ends the block, converting each from UTF-16 when
// `wide` is set.
std::vector<std::string> EnvironmentBlock(const void *block, bool wide)
{
    std::vector<std::string> env;
    if (wide) {
        for (auto *p = static_cast<const char16_t *>(block); *p;) {
            std::u16string_view entry(p);
            env.push_back(Utf8FromUtf16(entry));
            p += entry.size() + 1;
        }
    } else {
        for (auto *p = static_cast<const char *>(block); *p;) {
            std::string entry(p);
            env.push_back(entry);
            p += entry.size() + 1;
        }
    }
    return env;
}

// Builds argv and envp from the caller's strings, spawns the program, and hands back a handle that
// a reaper thread signals when the child ends.
BOOL Start(const std::string &application, const std::string &commandLine, const void *environment, DWORD flags,
           const std::string &folder, PROCESS_INFORMATION *info)
{
    /*
     * The argument vector, and the program it names.
     */
    std::vector<std::string> args = SplitCommandLineArgs(commandLine);
    // The application name wins; else the first argument is the program.
    std::string program = !application.empty() ? application : args.empty() ? "" : args[0];
    if (program.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With only an application name the child's argv[0] is that name.
    if (args.empty())
        args.push_back(program);
    // NativePath turns backslashes into folder separators before the search.
    std::string file = ResolveProgram(NativePath(program.c_str()));
    // access also covers names with a folder, which ResolveProgram returns without checking.
    if (file.empty() || access(file.c_str(), F_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // argv points into `args`, which must live until posix_spawn has returned.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char *> envp;
    char **envArg = environ;
    if (environment) {
        // The flag decides whether the block is read as UTF-16 or as 8-bit text.
        envStore = EnvironmentBlock(environment, flags & CREATE_UNICODE_ENVIRONMENT);
        for (std::string &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        envArg = envp.data();
    }

    /*
     * Spawn, with the signal state a program expects at its start (not this
     * program's blocked mask). The reaper thread holds its own reference to
     * the object.
     */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    pid_t pid = 0;
    // `fresh` lives until posix_spawn has returned; a null get() leaves the child this process's
    // signal state.
    velt::platform::CFreshSignalsAttr fresh;
    int rc = posix_spawn(&pid, file.c_str(), &fa, fresh.get(), argv.data(), envArg);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // ENOEXEC, a file that is not a program, gets its own error; any other errno is
        // translated.
        SetLastError(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : Win32ErrorFromErrno(rc));
        return FALSE;
    }
    auto *p = new ProcessObject(pid);
    HANDLE h = MakeHandle(p);
    // The reaper's reference is taken before its thread starts, so closing every handle at once
    // cannot free the object while the child runs.
    p->refs.fetch_add(1);  // the reaper's
    std::thread(Reap, p).detach();
    if (info) {
        info->hProcess = h;
        // hThread is a second reference to the same object; both handles must be closed.
        info->hThread = DuplicateHandleRef(h);
        info->dwProcessId = static_cast<DWORD>(pid);
        info->dwThreadId = static_cast<DWORD>(pid);
    } else {
        // With no PROCESS_INFORMATION the handle is closed at once; the reaper's reference keeps
        // the object until the child ends.
        CloseHandle(h);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

// Blanks between arguments are skipped; an argument runs until a blank outside quotes. A quoted
// empty string still gives one empty argument, and an empty line gives none.
std::vector<std::string> SplitCommandLineArgs(const std::string &line)
{
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Before a quote, n backslashes give n/2: 3 then a quote give one backslash and a
                // literal quote, while 2 give one backslash and the quote toggles quoting.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote are kept as they stand: a\b\\c stays
                    // a\b\\c.
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                quoted = !quoted;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, void *environment, LPCWSTR currentDirectory, STARTUPINFOW *,
                    PROCESS_INFORMATION *info)
{
    // A null current folder becomes "", and the child keeps this process's folder.
    return Start(Utf8FromUtf16(application), Utf8FromUtf16(commandLine), environment, flags,
                 currentDirectory ? NativePath(currentDirectory) : "", info);
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, void *environment, LPCSTR currentDirectory, STARTUPINFOA *, PROCESS_INFORMATION *info)
{
    // Null strings are passed on as "", so a missing command line with no application fails as an
    // invalid parameter.
    return Start(application ? application : "", commandLine ? commandLine : "", environment, flags,
                 currentDirectory ? NativePath(currentDirectory) : "", info);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD *exitCode)
{
    // A handle that does not name a process gives null, and the call fails.
    ProcessObject *p = ReferenceHandleAs<ProcessObject>(process);
    if (!p)
        return FALSE;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        if (exitCode)
            *exitCode = p->ended ? p->exitCode : STILL_ACTIVE;
    }
    ReleaseObject(p);
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    ProcessObject *p = ReferenceHandleAs<ProcessObject>(process);
    if (!p)
        return FALSE;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        // For a process that has ended, nothing is sent and its recorded code is kept, yet the
        // call succeeds.
        if (!p->ended) {
            p->terminated = true;
            p->terminateCode = exitCode;
            kill(p->pid, SIGKILL);  // the pid is ours until the reaper has waited
        }
    }
    ReleaseObject(p);
    return TRUE;
}

DWORD GetProcessId(HANDLE process)
{
    ProcessObject *p = ReferenceHandleAs<ProcessObject>(process);
    if (!p)
        return 0;
    DWORD pid = static_cast<DWORD>(p->pid);
    ReleaseObject(p);
    return pid;
}

// Not provided (see the header).
HANDLE OpenProcess(DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
DWORD WaitForInputIdle(HANDLE, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return WAIT_FAILED;
}
HANDLE CreateToolhelp32Snapshot(DWORD, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}
BOOL Process32First(HANDLE, PROCESSENTRY32 *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL Process32Next(HANDLE, PROCESSENTRY32 *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL ShellExecuteExA(SHELLEXECUTEINFOA *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
BOOL ShellExecuteExW(SHELLEXECUTEINFOW *)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
void *FindExecutableA(LPCSTR, LPCSTR, LPSTR)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
void *FindExecutableW(LPCWSTR, LPCWSTR, LPWSTR)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
