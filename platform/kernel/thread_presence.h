// thread_presence.h - which threads of the process still run, for mutexes.
//
// A mutex whose owner thread has ended is abandoned and goes to the next
// waiter. Looking the owner up in /proc is racy: a joined thread's entry can
// linger for a moment after it ended. Instead, a thread that takes a mutex
// is recorded as present, and its record is removed, with a KernelNotify, by
// the thread's own exit (a thread-local destructor), before its id can be
// used again.
#pragma once

#include "platform/core/wintypes.h"

// NoteThreadPresentLocked - under the kernel lock: record the calling thread
// (id tid) as present until it ends. Mutexes call it when a thread takes them.
void NoteThreadPresentLocked(DWORD tid);

// ThreadPresentLocked - under the kernel lock: is thread tid still running?
// Only meaningful for threads that called NoteThreadPresentLocked.
bool ThreadPresentLocked(DWORD tid);

// EndThreadPresenceLocked - under the kernel lock: the calling thread is
// ending; its mutexes count as abandoned from now on. Our threads call it
// before they signal their end, so a waiter that saw the thread end also
// finds its mutexes free.
void EndThreadPresenceLocked();
