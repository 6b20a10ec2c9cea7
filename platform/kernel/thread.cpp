// thread.cpp - threads on pthreads.
#include "platform/kernel/thread.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/thread_presence.h"
#include "platform/kernel/wait.h"

#include <pthread.h>

namespace {

class ThreadObject : public KernelObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, void *param, bool suspended)
        : start_(start), param_(param), suspended_(suspended) {}

    bool IsWaitable() const override { return true; }
    // A thread is never consumed, because the default Consume does nothing, so every wait after
    // the end succeeds.
    bool IsSignalled(DWORD) const override { return ended_; }

    // Run - the body of the new thread: wait for resume, run, signal the end.
    void Run()
    {
        {
            // The id is published and announced before the resume wait, so Id returns even for a
            // suspended thread.
            std::unique_lock<std::mutex> lock(KernelLock());
            tid_ = GetCurrentThreadId();
            KernelCondition().notify_all();
            KernelCondition().wait(lock, [this] { return !suspended_; });
        }
        // The start routine runs without the kernel lock, so it can wait and signal objects
        // itself.
        DWORD code = start_(param_);
        {
            std::lock_guard<std::mutex> g(KernelLock());
            exitCode_ = code;
            // Presence ends before ended_ is set, so a waiter that sees the end also finds this
            // thread's mutexes abandoned.
            EndThreadPresenceLocked();
            ended_ = true;
        }
        KernelNotify();
    }

    DWORD Resume()
    {
        DWORD previous;
        {
            std::lock_guard<std::mutex> g(KernelLock());
            // The result is 1 only for the first resume of a suspended thread; every later call
            // returns 0.
            previous = suspended_ ? 1 : 0;
            suspended_ = false;
        }
        KernelNotify();
        return previous;
    }

    DWORD ExitCode() const
    {
        std::lock_guard<std::mutex> g(KernelLock());
        // STILL_ACTIVE (259) is returned while the thread runs.
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }

    // Id - waits until the new thread has published its id.
    DWORD Id()
    {
        std::unique_lock<std::mutex> lock(KernelLock());
        // This blocks until Run stores the thread id. It waits on the shared condition and
        // re-checks after each wake.
        KernelCondition().wait(lock, [this] { return tid_ != 0; });
        return tid_;
    }

private:
    LPTHREAD_START_ROUTINE start_;
    void *param_;
    bool suspended_;     // under the kernel lock
    bool ended_ = false; // under the kernel lock
    DWORD exitCode_ = 0; // under the kernel lock
    DWORD tid_ = 0;      // under the kernel lock
};

void *ThreadMain(void *arg)
{
    auto *t = static_cast<ThreadObject *>(arg);
    t->Run();
    // When the handle is already closed, this drops the last reference and deletes the object.
    ReleaseObject(t);  // the running thread's own reference
    return nullptr;
}

}  // namespace

HANDLE CreateThread(void *, size_t stackSize, LPTHREAD_START_ROUTINE start, void *param, DWORD flags,
                    DWORD *threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *t = new ThreadObject(start, param, (flags & CREATE_SUSPENDED) != 0);
    // The constructor sets refs to 1 and this makes 2: one reference for the handle and one for
    // the running thread.
    t->refs.fetch_add(1);  // held by the running thread
    HANDLE h = MakeHandle(t);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The thread is detached, so no join is needed; its end is seen through the object.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize)
        pthread_attr_setstacksize(&attr, stackSize < 65536 ? 65536 : stackSize);
    pthread_t pt;
    int rc = pthread_create(&pt, &attr, ThreadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        SetLastErrorFromErrno(rc);
        // If creation fails, both references are dropped and the object is deleted.
        ReleaseObject(t);
        CloseHandle(h);
        return nullptr;
    }
    if (threadId)
        *threadId = t->Id();
    return h;
}

DWORD ResumeThread(HANDLE thread)
{
    // A handle that does not name a thread fails here with ERROR_INVALID_HANDLE.
    ThreadObject *t = ReferenceHandleAs<ThreadObject>(thread);
    if (!t)
        return static_cast<DWORD>(-1);
    DWORD previous = t->Resume();
    ReleaseObject(t);
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode)
{
    ThreadObject *t = ReferenceHandleAs<ThreadObject>(thread);
    if (!t)
        return FALSE;
    if (exitCode)
        *exitCode = t->ExitCode();
    ReleaseObject(t);
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    ThreadObject *t = ReferenceHandleAs<ThreadObject>(thread);
    if (!t)
        return 0;
    DWORD id = t->Id();
    ReleaseObject(t);
    return id;
}
