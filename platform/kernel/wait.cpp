// wait.cpp - the one wait loop behind every wait function.
#include "platform/kernel/wait.h"

#include "platform/core/lasterror.h"

#include <chrono>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// ReadyIndex - under the kernel lock: the index of the first signalled object
// (or all of them for waitAll), else -1.
int ReadyIndex(const std::vector<KernelObject *> &objs, bool waitAll, DWORD tid)
{
    if (waitAll) {
        for (KernelObject *o : objs)
            if (!o->IsSignalled(tid))
                return -1;
        return 0;
    }
    for (size_t i = 0; i < objs.size(); ++i)
        if (objs[i]->IsSignalled(tid))
            return static_cast<int>(i);
    return -1;
}

}  // namespace

DWORD KernelWait(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms,
                 const std::function<bool()> &extra)
{
    /*
     * Sanity checks. Take a reference on every object so that a handle closed
     * by another thread during the wait cannot free it under us.
     */
    if (count > 64 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<KernelObject *> objs;
    DWORD poll = 0;
    bool bad = false;
    for (DWORD i = 0; i < count && !bad; ++i) {
        KernelObject *o = ReferenceHandle(handles[i]);
        if (!o || !o->IsWaitable()) {
            if (o)
                ReleaseObject(o);
            bad = true;
            break;
        }
        objs.push_back(o);
        DWORD p = o->PollIntervalMs();
        if (p && (!poll || p < poll))
            poll = p;
    }
    DWORD result = WAIT_FAILED;
    if (bad) {
        SetLastError(ERROR_INVALID_HANDLE);
    } else {
        /*
         * Wait until an object is signalled, `extra` holds, or time is up.
         * Objects changed by other processes are re-checked every `poll` ms.
         */
        const DWORD tid = GetCurrentThreadId();
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> lock(KernelLock());
        for (;;) {
            int idx = ReadyIndex(objs, waitAll, tid);
            if (idx >= 0) {
                if (waitAll) {
                    for (KernelObject *o : objs)
                        o->Consume(tid);
                } else {
                    objs[idx]->Consume(tid);
                }
                result = WAIT_OBJECT_0 + idx;
                break;
            }
            if (extra && extra()) {
                result = WAIT_OBJECT_0 + count;
                break;
            }
            auto now = Clock::now();
            if (ms != INFINITE && now >= deadline) {
                result = WAIT_TIMEOUT;
                break;
            }
            auto until = ms == INFINITE ? Clock::time_point::max() : deadline;
            if (poll)
                until = std::min(until, now + std::chrono::milliseconds(poll));
            if (until == Clock::time_point::max())
                KernelCondition().wait(lock);
            else
                KernelCondition().wait_until(lock, until);
        }
    }
    for (KernelObject *o : objs)
        ReleaseObject(o);
    return result;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms)
{
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return KernelWait(count, handles, waitAll, ms, nullptr);
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return KernelWait(1, &h, FALSE, ms, nullptr); }

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ULONGLONG GetTickCount64()
{
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
