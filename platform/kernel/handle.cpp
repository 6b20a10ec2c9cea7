// handle.cpp - the set of live kernel objects and the kernel lock.
#include "platform/kernel/handle.h"

#include "platform/core/lasterror.h"

#include <unordered_set>

namespace {

// The live objects. Leaked on purpose: threads may close handles while the
// process exits, after static destructors have run.
std::mutex &TableLock() { static auto *m = new std::mutex; return *m; }
std::unordered_set<KernelObject *> &Table() { static auto *t = new std::unordered_set<KernelObject *>; return *t; }

}  // namespace

std::mutex &KernelLock() { static auto *m = new std::mutex; return *m; }
std::condition_variable &KernelCondition() { static auto *c = new std::condition_variable; return *c; }
void KernelNotify() { KernelCondition().notify_all(); }

void SetLastErrorInvalidHandle() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE MakeHandle(KernelObject *obj)
{
    std::lock_guard<std::mutex> g(TableLock());
    Table().insert(obj);
    return obj;
}

KernelObject *ReferenceHandle(HANDLE h)
{
    std::lock_guard<std::mutex> g(TableLock());
    auto it = Table().find(static_cast<KernelObject *>(h));
    if (it == Table().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    (*it)->refs.fetch_add(1);
    return *it;
}

void ReleaseObject(KernelObject *obj)
{
    {
        std::lock_guard<std::mutex> g(TableLock());
        if (obj->refs.fetch_sub(1) != 1)
            return;
        Table().erase(obj);
    }
    delete obj;
}

BOOL CloseHandle(HANDLE h)
{
    KernelObject *obj = ReferenceHandle(h);
    if (!obj)
        return FALSE;
    ReleaseObject(obj);  // the reference just taken
    ReleaseObject(obj);  // the handle's own
    return TRUE;
}

HANDLE DuplicateHandleRef(HANDLE h)
{
    KernelObject *obj = ReferenceHandle(h);
    return obj;  // the reference taken is the new handle's
}
