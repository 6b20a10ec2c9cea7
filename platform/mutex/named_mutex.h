// named_mutex.h - mutexes shared between processes by name.
//
// A named mutex is the lock file "<machine root>/mutex/<name>" (the name
// percent-encoded; names are case-sensitive). Its owner holds a write lock
// (open-file-description lock) on byte 0 of the file; every process that has
// the mutex open holds a read lock on byte 1, which is how "already exists"
// is told. The descriptor is opened close-on-exec, so a started program
// never inherits ownership, and the kernel drops the locks when the owner
// process ends, however it ends: a mutex is never left owned by the dead.
//
// Inside one process all handles of one name share one object: ownership is
// per thread and recursive, as for the process-local mutexes (event.h), and
// ReleaseMutex and the waits of wait.h work on it. Waits notice a release by
// another process within kNamedMutexPollMs.
//
// CreateMutexW/A: with a null name a process-local mutex; else the named one,
// created or opened (last error ERROR_ALREADY_EXISTS, 183, when it was open
// anywhere already). initialOwner takes it only when it is free. Null on
// failure (the lock file could not be opened; last error set).
// OpenMutexW/A: the named mutex only when it is open somewhere already,
// else null with ERROR_FILE_NOT_FOUND. Access and inherit flags are ignored.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

constexpr DWORD kNamedMutexPollMs = 20;

enum : DWORD {
    MUTEX_ALL_ACCESS = 0x1F0001,
};

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
