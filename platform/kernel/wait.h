// wait.h - waiting for kernel objects, time and sleeping.
//
// Waits sleep on the kernel condition variable and re-check their objects
// whenever any object is signalled. Deadlines use the monotonic clock.
#pragma once

#include "platform/kernel/handle.h"

#include <functional>

// WaitForSingleObject - WAIT_OBJECT_0 when h is signalled (and consumed),
// WAIT_TIMEOUT after ms milliseconds (INFINITE: never), WAIT_FAILED for an
// invalid or non-waitable handle.
DWORD WaitForSingleObject(HANDLE h, DWORD ms);

// WaitForMultipleObjects - WAIT_OBJECT_0 + i for the first signalled object
// (waitAll: when all are signalled at once, then all are consumed),
// WAIT_TIMEOUT, or WAIT_FAILED. At most 64 handles.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms);

// KernelWait - the wait above with one more condition: `extra`, checked under
// the kernel lock, ends the wait with WAIT_OBJECT_0 + count when true (the
// window layer uses it for "a message arrived"). Whoever makes `extra` true
// must call KernelNotify.
DWORD KernelWait(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms,
                 const std::function<bool()> &extra);

// Sleep - suspend the calling thread for ms milliseconds.
void Sleep(DWORD ms);

// GetTickCount / GetTickCount64 - milliseconds of the monotonic clock.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// GetCurrentThreadId / GetCurrentProcessId - the system's ids.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
