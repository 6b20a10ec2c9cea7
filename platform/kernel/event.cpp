// event.cpp - events and process-local mutexes over the kernel lock.
#include "platform/kernel/event.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/thread_presence.h"
#include "platform/kernel/wait.h"


namespace {

class EventObject : public KernelObject {
public:
    EventObject(bool manual, bool set) : manual_(manual), set_(set) {}
    bool IsWaitable() const override { return true; }
    bool IsSignalled(DWORD) const override { return set_; }
    // An auto-reset event is cleared by the wait that takes it, so each SetEvent lets one waiter
    // through. A manual-reset event stays set until ResetEvent.
    void Consume(DWORD) override
    {
        if (!manual_)
            set_ = false;
    }
    void Set(bool on)
    {
        {
            // set_ changes only under the kernel lock, which is the lock IsSignalled and Consume
            // are called under.
            std::lock_guard<std::mutex> g(KernelLock());
            set_ = on;
        }
        // Only a set can let a waiter pass, so a reset wakes no one. The notify comes after the
        // lock is dropped.
        if (on)
            KernelNotify();
    }

private:
    const bool manual_;
    bool set_;  // under the kernel lock
};

// LocalMutex - a mutex of this process only: the owner and count are all.
class LocalMutex : public MutexObject {};

}  // namespace

HANDLE CreateEventW(void *, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    return MakeHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

HANDLE CreateEventA(void *, BOOL manualReset, BOOL initialState, LPCSTR)
{
    return MakeHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

static BOOL SetEventState(HANDLE h, bool on)
{
    // The reference keeps the event alive through Set even if another thread closes the handle
    // meanwhile.
    EventObject *e = ReferenceHandleAs<EventObject>(h);
    if (!e)
        return FALSE;
    e->Set(on);
    ReleaseObject(e);
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

bool MutexObject::IsSignalled(DWORD tid) const
{
    // For example, if thread 7 holds the mutex twice and then ends, another thread sees it as
    // signalled.
    return count_ == 0 || owner_ == tid || !ThreadPresentLocked(owner_);
}

void MutexObject::Consume(DWORD tid)
{
    // A different thread gets here only when the mutex is free or abandoned. For example, the
    // owner 7 ended at count 2, then thread 9 takes it: count 1, owner 9.
    if (owner_ != tid)
        count_ = 0;  // a claim of an ended owner thread ends here
    NoteThreadPresentLocked(tid);
    owner_ = tid;
    ++count_;
}

BOOL MutexObject::Release(DWORD tid)
{
    {
        std::lock_guard<std::mutex> g(KernelLock());
        if (count_ == 0 || owner_ != tid) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        // Only the last level clears the owner and calls Freed.
        if (--count_ == 0) {
            owner_ = 0;
            Freed();
        }
    }
    KernelNotify();
    return TRUE;
}

HANDLE CreateMutexLocal(BOOL initialOwner)
{
    auto *m = new LocalMutex;
    if (initialOwner) {
        // Consume must run under the kernel lock, even before the handle exists.
        std::lock_guard<std::mutex> g(KernelLock());
        m->Consume(GetCurrentThreadId());
    }
    return MakeHandle(m);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    MutexObject *m = ReferenceHandleAs<MutexObject>(mutex);
    if (!m)
        return FALSE;
    BOOL ok = m->Release(GetCurrentThreadId());
    ReleaseObject(m);
    return ok;
}
