// event.h - events and unnamed mutexes of one process.
#pragma once

#include "platform/kernel/handle.h"

// CreateEventW / CreateEventA - a new event, manual- or auto-reset, set or
// not. Names are not shared: an event is private to its process, which is
// all the program needs (the security attributes are ignored).
HANDLE CreateEventW(void *security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(void *security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// CreateMutexLocal - a recursive mutex private to the process, owned at once
// by the caller when initialOwner. A wait takes it; ReleaseMutex gives it back
// (FALSE with ERROR_NOT_OWNER from a thread that does not own it). A mutex
// whose owner thread ended is handed to the next waiter.
HANDLE CreateMutexLocal(BOOL initialOwner);
BOOL ReleaseMutex(HANDLE mutex);

// MutexObject - the base of mutex objects, so named mutexes (shared between
// processes) can live in another module and still be released by ReleaseMutex.
// It keeps the owner thread and the recursion count, under the kernel lock: a
// wait that takes the mutex claims one level (Consume), Release gives one
// back, and the claim of an owner thread that has ended is void (the mutex is
// abandoned and goes to the next waiter).
class MutexObject : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    // IsSignalled - under the kernel lock: free, or held by tid or by a
    // thread that has ended.
    bool IsSignalled(DWORD tid) const override;
    void Consume(DWORD tid) override;
    // Release - give back one level of tid's claim; FALSE with
    // ERROR_NOT_OWNER when tid does not own the mutex.
    BOOL Release(DWORD tid);

protected:
    // Held - under the kernel lock: some thread holds a claim.
    bool Held() const { return count_ > 0; }
    // Freed - under the kernel lock, after the last level was given back.
    virtual void Freed() {}

private:
    DWORD owner_ = 0;  // owning thread id, under the kernel lock
    int count_ = 0;    // recursion count, under the kernel lock
};
