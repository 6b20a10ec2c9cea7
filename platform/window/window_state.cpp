// window_state.cpp - the tables of windows, thread queues and registered
// messages, and serving messages sent from other threads (see window_state.h).
#include "platform/window/window_state.h"

#include "platform/kernel/wait.h"

namespace velt::window {

Tables &WindowTables()
{
    static auto *t = new Tables;
    return *t;
}

namespace {

// ThreadQueue - the calling thread's queue holder; its destructor runs when
// the thread ends and takes the thread's windows and queue away.
struct ThreadQueue {
    std::shared_ptr<Queue> q;
    ~ThreadQueue();
};
thread_local ThreadQueue tq;

}  // namespace

Queue *MyQueue()
{
    if (!tq.q) {
        tq.q = std::make_shared<Queue>();
        tq.q->tid = GetCurrentThreadId();
        WindowTables().queues[tq.q->tid] = tq.q;
    }
    return tq.q.get();
}

std::shared_ptr<Queue> MySharedQueue()
{
    MyQueue();
    return tq.q;
}

ThreadQueue::~ThreadQueue()
{
    if (!q)
        return;
    {
        /*
         * The thread ends: its windows go away without WM_DESTROY (no code
         * runs on a thread that has ended), and whoever waits for a message
         * it was sent gets 0.
         */
        std::lock_guard<std::mutex> g(KernelLock());
        for (auto &s : q->sent)
            s->done = true;
        q->sent.clear();
        q->posted.clear();
        for (auto it = WindowTables().windows.begin(); it != WindowTables().windows.end();) {
            if (it->second.tid == q->tid)
                it = WindowTables().windows.erase(it);
            else
                ++it;
        }
        WindowTables().queues.erase(q->tid);
    }
    KernelNotify();
}

Window *FindLocked(HWND h)
{
    auto it = WindowTables().windows.find(Id(h));
    return it == WindowTables().windows.end() ? nullptr : &it->second;
}

void ServeSentMessages()
{
    for (;;) {
        std::shared_ptr<SentMessage> s;
        WNDPROC proc = nullptr;
        bool alive = false;
        {
            std::lock_guard<std::mutex> g(KernelLock());
            Queue *q = MyQueue();
            if (q->sent.empty())
                return;
            s = q->sent.front();
            q->sent.pop_front();
            if (Window *w = FindLocked(s->hwnd)) {
                alive = w->tid == q->tid;
                proc = w->proc;
            }
        }
        LRESULT r = alive && proc ? proc(s->hwnd, s->msg, s->wParam, s->lParam) : 0;
        {
            std::lock_guard<std::mutex> g(KernelLock());
            s->result = r;
            s->done = true;
        }
        KernelNotify();
    }
}

}  // namespace velt::window
