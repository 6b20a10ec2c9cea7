// message_pump.cpp - taking messages from the calling thread's queue,
// dispatching them, and the waits that wake for queue input (see window.h).
#include "platform/window/window.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/window/window_state.h"

using namespace velt::window;

namespace {

// A null `filter` accepts any window, and 0/0 accepts every message. Otherwise the range is
// inclusive: min WM_USER, max WM_USER+1 accepts exactly those two.
bool Matches(const MSG &m, HWND filter, UINT minMsg, UINT maxMsg)
{
    if (filter && m.hwnd != filter)
        return false;
    if (minMsg == 0 && maxMsg == 0)
        return true;
    return m.message >= minMsg && m.message <= maxMsg;
}

// HasInput - under the kernel lock: a sent message, a matching posted one or

bool HasInput(const Queue *q, HWND filter, UINT minMsg, UINT maxMsg)
{
    // Sent messages and a pending quit count as input whatever the filter, so a waiter wakes to
    // serve them.
    if (!q->sent.empty() || q->quit)
        return true;
    for (const MSG &m : q->posted)
        if (Matches(m, filter, minMsg, maxMsg))
            return true;
    return false;
}

// ServeSentMessages - run every message other threads have sent to this

}  // namespace

// Sent messages are served before the lock is taken. Posted ones are scanned oldest first, and the
// quit flag is reported only when no matching posted message remains, so WM_QUIT comes after
// everything posted before it.
BOOL PeekMessageW(MSG *msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeFlags)
{
    ServeSentMessages();
    std::lock_guard<std::mutex> g(KernelLock());
    Queue *q = MyQueue();
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!Matches(*it, hwnd, minMsg, maxMsg))
            continue;
        if (msg)
            *msg = *it;
        if (removeFlags & PM_REMOVE)
            q->posted.erase(it);
        return TRUE;
    }
    if (q->quit) {
        if (msg)
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), {0, 0}};
        if (removeFlags & PM_REMOVE)
            q->quit = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageW(MSG *msg, HWND hwnd, UINT minMsg, UINT maxMsg)
{
    MSG m;
    for (;;) {
        // A filter window that has gone makes the call return -1 rather than wait forever.
        if (hwnd && !IsWindow(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (PeekMessageW(&m, hwnd, minMsg, maxMsg, PM_REMOVE)) {
            if (msg)
                *msg = m;
            return m.message == WM_QUIT ? FALSE : TRUE;
        }
        Queue *q;
        {
            std::lock_guard<std::mutex> g(KernelLock());
            q = MyQueue();
        }
        KernelWait(0, nullptr, FALSE, INFINITE, [&] {
            // The wait also ends when the filter window is destroyed, so the next round returns
            // -1.
            return HasInput(q, hwnd, minMsg, maxMsg) || (hwnd && !FindLocked(hwnd));
        });
    }
}

LRESULT DispatchMessageW(const MSG *msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        Window *w = FindLocked(msg->hwnd);
        if (!w)
            return 0;
        // The procedure is copied under the lock and called after it is released, so it can itself
        // post, send or find windows.
        proc = w->proc;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms, DWORD wakeMask)
{
    (void)wakeMask;
    Queue *q;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        q = MyQueue();
    }
    // `wakeMask` is ignored: any sent, posted or quit input wakes the call, which the tests see as
    // WAIT_OBJECT_0 + count.
    return KernelWait(count, handles, waitAll, ms, [q] { return HasInput(q, nullptr, 0, 0); });
}
