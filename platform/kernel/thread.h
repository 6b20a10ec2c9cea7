// thread.h - threads as kernel objects.
//
// A thread handle is signalled when the thread has ended. The running thread
// holds a reference of its own, so closing the handle early is safe.
#pragma once

#include "platform/kernel/handle.h"

#include <cstddef>

using LPTHREAD_START_ROUTINE = DWORD (*)(void *);

enum : DWORD {
    CREATE_SUSPENDED = 0x4,
    STILL_ACTIVE = 259,
};

// CreateThread - start `start(param)` on a new thread, held before its first
// instruction when flags has CREATE_SUSPENDED. Null on failure (last error).
HANDLE CreateThread(void *security, size_t stackSize, LPTHREAD_START_ROUTINE start, void *param,
                    DWORD flags, DWORD *threadId);

// ResumeThread - the previous suspend count (0 or 1), or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);

// GetExitCodeThread - the thread's result, or STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode);

// GetThreadId - the system id of the thread (0 on failure).
DWORD GetThreadId(HANDLE thread);
