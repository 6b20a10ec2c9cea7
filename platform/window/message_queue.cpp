// message_queue.cpp - posting and sending messages to windows and threads
// (see window.h and broadcast.h).
#include "platform/window/window.h"

#include "platform/window/broadcast.h"
#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/window/window_state.h"

using namespace velt::window;

void PostToOwnTopLevelWindows(UINT msg, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> g(KernelLock());
        MSG m{nullptr, msg, wParam, lParam, GetTickCount(), {0, 0}};
        // Child windows are skipped. Each top-level window gets its own copy carrying its handle,
        // queued to the thread that owns it.
        for (auto &[id, w] : WindowTables().windows) {
            if (w.parent)
                continue;
            m.hwnd = Handle(id);
            w.queue->posted.push_back(m);
        }
    }
    // Waiters are woken only after the lock is released.
    KernelNotify();
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == HWND_BROADCAST) {
        // A registered message also goes to the other processes (broadcast.h).
        PostToOwnTopLevelWindows(msg, wParam, lParam);
        // Only numbers at or above 0xC000 with a registered name cross to other processes; others
        // stay local. TRUE is returned whatever reaches the other processes.
        std::u16string name = msg >= 0xC000 ? RegisteredMessageName(msg) : std::u16string();
        if (!name.empty())
            SendBroadcastToOtherProcesses(name, wParam, lParam);
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> g(KernelLock());
        MSG m{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}};
        if (!hwnd) {
            // A null window posts to the caller's own queue with a null hwnd, as a thread message.
            MyQueue()->posted.push_back(m);
        } else {
            Window *w = FindLocked(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            w->queue->posted.push_back(m);
        }
    }
    KernelNotify();
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> g(KernelLock());
        // The target thread must already have a queue; a thread that never used the window
        // functions gets ERROR_INVALID_THREAD_ID.
        auto it = WindowTables().queues.find(threadId);
        if (it == WindowTables().queues.end()) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        it->second->posted.push_back(MSG{nullptr, msg, wParam, lParam, GetTickCount(), {0, 0}});
    }
    KernelNotify();
    return TRUE;
}

void PostQuitMessage(int code)
{
    {
        std::lock_guard<std::mutex> g(KernelLock());
        Queue *q = MyQueue();
        // Quit is a flag, not a queued message: a second call only replaces the code, and
        // PeekMessageW reports it after the posted messages.
        q->quit = true;
        q->quitCode = code;
    }
    KernelNotify();
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT ms,
                            DWORD_PTR *result)
{
    (void)flags;
    /*
     * A window of this thread: call its procedure directly.
     */
    std::shared_ptr<SentMessage> s;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        Window *w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A send to the caller's own window calls the procedure at once, ignoring `ms`.
        if (w->tid == GetCurrentThreadId()) {
            proc = w->proc;
        } else {
            MyQueue();  // so that others can send to us while we wait
            // Shared with the owner's queue, so the record outlives a sender that timed out and
            // the late result has somewhere to go.
            s = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam});
            w->queue->sent.push_back(s);
        }
    }
    if (!s) {
        LRESULT r = proc ? proc(hwnd, msg, wParam, lParam) : 0;
        if (result)
            *result = static_cast<DWORD_PTR>(r);
        return 1;
    }
    KernelNotify();

    /*
     * Another thread's window: wait for the owner to serve the message,
     * serving what is sent to this thread meanwhile (two threads sending to
     * each other must not deadlock).
     */
    const ULONGLONG deadline = GetTickCount64() + ms;
    Queue *mine = nullptr;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        mine = MyQueue();
    }
    for (;;) {
        ServeSentMessages();
        DWORD left = INFINITE;
        if (ms != INFINITE) {
            ULONGLONG now = GetTickCount64();
            // With `ms` 30 and 10 ms already gone, `left` is 20; once past the deadline it is 0.
            left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        KernelWait(0, nullptr, FALSE, left, [&] { return s->done || !mine->sent.empty(); });
        {
            std::lock_guard<std::mutex> g(KernelLock());
            if (s->done) {
                if (result)
                    *result = static_cast<DWORD_PTR>(s->result);
                return 1;
            }
            // Time runs out only when nothing waits to be served here; a send that arrived at the
            // deadline is served in one more round first.
            if (left == 0 && mine->sent.empty()) {
                SetLastError(ERROR_TIMEOUT);
                return 0;
            }
        }
    }
}

// A failed send and a procedure that answered 0 both give 0.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &r))
        return 0;
    return static_cast<LRESULT>(r);
}
