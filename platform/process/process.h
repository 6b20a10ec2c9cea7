// process.h - starting programs and waiting for them.
//
// CreateProcessW/A start a program with posix_spawn and an argument vector,
// never through a shell. The command line is split into arguments with the
// platform's rules (blanks separate; double quotes group; 2n backslashes
// before a quote give n and the quote counts, 2n+1 give n and a literal
// quote; other backslashes stay). The program is the application name when
// given, else the first argument; backslashes in it are folder separators;
// a name without a folder is looked for beside this program, then on PATH.
// An environment block ("k=v\0...\0\0", UTF-16 with
// CREATE_UNICODE_ENVIRONMENT) and a current folder are honoured; window,
// console and priority flags and the start-up information are accepted and
// ignored. Handles are never inherited (every descriptor of the system is
// close-on-exec).
//
// The process handle is signalled when the process has ended; its exit code
// is the program's exit status, 128 + the signal number when a signal ended
// it, or the code given to TerminateProcess. The thread handle of
// PROCESS_INFORMATION names the same process (close both). A background
// thread reaps each child, so no zombie is left behind.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

#include <string>
#include <vector>

enum : DWORD {
    CREATE_NO_WINDOW = 0x08000000,
    CREATE_NEW_CONSOLE = 0x10,
    DETACHED_PROCESS = 0x8,
    CREATE_UNICODE_ENVIRONMENT = 0x400,
    NORMAL_PRIORITY_CLASS = 0x20,
    PROCESS_ALL_ACCESS = 0x1F0FFF,
    PROCESS_TERMINATE = 0x1,
    PROCESS_QUERY_INFORMATION = 0x400,
};

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// CreateProcessW / CreateProcessA - see above. FALSE with the last error
// (ERROR_FILE_NOT_FOUND when the program does not exist) on failure.
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, void *environment,
                    LPCWSTR currentDirectory, STARTUPINFOW *startup, PROCESS_INFORMATION *info);
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, void *environment,
                    LPCSTR currentDirectory, STARTUPINFOA *startup, PROCESS_INFORMATION *info);

// GetExitCodeProcess - STILL_ACTIVE (259) while the process runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD *exitCode);

// TerminateProcess - end the process at once (SIGKILL); its exit code
// becomes `exitCode`. Ending a process that has ended already succeeds.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// GetProcessId - the system's id of the process (0 for a bad handle).
DWORD GetProcessId(HANDLE process);

// SplitCommandLineArgs - the arguments of a command line (rules above).
std::vector<std::string> SplitCommandLineArgs(const std::string &commandLine);

/*
 * Not provided: other processes are reached only through the handles
 * CreateProcess returns, programs never through a shell or file association,
 * and there are no window-message queues to wait for in other processes.
 * These fail with ERROR_CALL_NOT_IMPLEMENTED (120) (WaitForInputIdle
 * returns WAIT_FAILED, ShellExecuteEx FALSE, FindExecutable 0).
 */
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
DWORD WaitForInputIdle(HANDLE process, DWORD ms);
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
struct PROCESSENTRY32;
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32 *entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32 *entry);
struct SHELLEXECUTEINFOA;
struct SHELLEXECUTEINFOW;
BOOL ShellExecuteExA(SHELLEXECUTEINFOA *info);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW *info);
void *FindExecutableA(LPCSTR file, LPCSTR folder, LPSTR result);
void *FindExecutableW(LPCWSTR file, LPCWSTR folder, LPWSTR result);
