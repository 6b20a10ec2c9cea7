// thread_presence.cpp - the set of present threads, kept by thread exit.
#include "platform/kernel/thread_presence.h"

#include "platform/kernel/handle.h"

#include <unordered_set>

namespace {

// Leaked on purpose: threads may end while the process exits.
std::unordered_set<DWORD> &Present() { static auto *s = new std::unordered_set<DWORD>; return *s; }

// Presence - one per thread that ever took a mutex; its destructor runs when
// the thread ends and removes the thread from the set.
struct Presence {
    DWORD tid = 0;
    ~Presence()
    {
        if (!tid)
            return;
        {
            std::lock_guard<std::mutex> g(KernelLock());
            Present().erase(tid);
        }
        KernelNotify();
    }
};

thread_local Presence t_presence;

}  // namespace

void NoteThreadPresentLocked(DWORD tid)
{
    if (t_presence.tid == tid)
        return;
    t_presence.tid = tid;
    Present().insert(tid);
}

bool ThreadPresentLocked(DWORD tid) { return tid != 0 && Present().count(tid) != 0; }

void EndThreadPresenceLocked()
{
    if (!t_presence.tid)
        return;
    Present().erase(t_presence.tid);
    t_presence.tid = 0;
}
