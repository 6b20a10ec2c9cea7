// handle.h - kernel objects and the handles that name them.
//
// A HANDLE names a reference-counted KernelObject (file, event, mutex,
// thread, process, search, key ...). CloseHandle drops one reference; the
// object is destroyed with its last one. Handles are checked against the set
// of live objects, so a stale or made-up handle fails with
// ERROR_INVALID_HANDLE instead of touching freed memory.
//
// Waitable objects (events, mutexes, threads, processes) keep their state
// under one process-wide kernel lock and announce changes through one
// condition variable (KernelNotify); the waits in wait.h sleep on it. This is
// simple and correct for the few dozen objects the program has.
#pragma once

#include "platform/core/wintypes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using HANDLE = void *;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// KernelObject - the base of every object a handle can name.
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject &) = delete;
    KernelObject &operator=(const KernelObject &) = delete;
    virtual ~KernelObject() = default;

    // IsSignalled - under the kernel lock: may a wait by thread `tid` end?
    virtual bool IsSignalled(DWORD tid) const { (void)tid; return false; }
    // Consume - under the kernel lock: take the signal for thread `tid`
    // (an auto-reset event resets, a mutex becomes owned).
    virtual void Consume(DWORD tid) { (void)tid; }
    // IsWaitable - can a wait function wait for this object at all?
    virtual bool IsWaitable() const { return false; }
    // PollIntervalMs - for objects changed outside this process (a named
    // mutex held by another process): how often a wait re-checks; 0 = never.
    virtual DWORD PollIntervalMs() const { return 0; }

    std::atomic<int> refs{1};  // handles and internal holders of the object
};

// MakeHandle - register a new object (refs 1) and return its handle.
HANDLE MakeHandle(KernelObject *obj);

// ReferenceHandle - the live object named by h with one more reference, or
// null (last error ERROR_INVALID_HANDLE). Release it with ReleaseObject.
KernelObject *ReferenceHandle(HANDLE h);

// ReleaseObject - drop one reference; the last one unregisters and deletes.
void ReleaseObject(KernelObject *obj);

// CloseHandle - drop the handle's reference. FALSE for an invalid handle.
BOOL CloseHandle(HANDLE h);

// DuplicateHandleRef - one more reference to the same object; the returned
// handle (equal to h) must be closed once more.
HANDLE DuplicateHandleRef(HANDLE h);

// The kernel lock and its condition variable (see above). KernelNotify must
// be called, with or without the lock held, after any signalled state rises.
std::mutex &KernelLock();
std::condition_variable &KernelCondition();
void KernelNotify();

// SetLastErrorInvalidHandle - last error ERROR_INVALID_HANDLE.
void SetLastErrorInvalidHandle();

// ReferenceHandleAs - the typed object behind h, or null (ERROR_INVALID_HANDLE). The
// caller holds one reference and must ReleaseObject it.
template <class T>
T *ReferenceHandleAs(HANDLE h)
{
    KernelObject *obj = ReferenceHandle(h);
    T *typed = dynamic_cast<T *>(obj);
    if (obj && !typed) {
        ReleaseObject(obj);
        SetLastErrorInvalidHandle();
    }
    return typed;
}
