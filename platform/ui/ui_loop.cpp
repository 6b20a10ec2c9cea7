// ui_loop.cpp - the loop of the UI thread, its tasks and timers, and the
// choice of backend.
#include "platform/ui/ui_loop.h"

#include "platform/kernel/wait.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_backend.h"
#include "platform/window/window.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace {

// One timer of a dialog: ms is its period and due is the tick at which it next fires; a (dialog,
// id) pair occurs once in g_timers because UiSetTimer kills the old one first.
struct Timer {
    CDialog *dialog;
    UINT_PTR id;
    UINT ms;
    ULONGLONG due;
};

// The loop's state: one UI thread per process.
std::deque<std::function<void()>> g_tasks;
std::vector<Timer> g_timers;
// Null until UiBackend first runs, which then makes a headless backend.
std::unique_ptr<IUiBackend> g_backend;
DWORD g_drawingThread = 0;  // the thread that set a drawing backend (0: none)

// A late turn fires a timer once and reschedules it from now, not from its old due tick. For
// example, with ms 100, due 1000 and a turn at 1250, it fires once and is next due at 1350.
void RunDueTimers()
{
    ULONGLONG now = GetTickCount64();
    // Copy: a timer handler may set or kill timers.
    std::vector<Timer> due;
    for (Timer &t : g_timers)
        if (t.due <= now) {
            due.push_back(t);
            t.due = now + t.ms;
        }
    for (const Timer &t : due) {
        // A handler that ran earlier in this round may have killed this timer, or all of its
        // dialog's timers, so only timers still listed are fired.
        bool alive = std::any_of(g_timers.begin(), g_timers.end(),
                                 [&](const Timer &x) { return x.dialog == t.dialog && x.id == t.id; });
        if (alive)
            t.dialog->OnTimer(t.id);
    }
}

void RunTasks()
{
    // Only the tasks queued so far; tasks they post run next turn.
    size_t n = g_tasks.size();
    // A task that runs a nested loop (a modal dialog in UiRunUntil) drains the queue itself, so
    // fewer than n tasks may remain.
    for (size_t i = 0; i < n && !g_tasks.empty(); ++i) {
        // The task is taken off the queue before it runs, so a nested loop inside it cannot run it
        // a second time.
        std::function<void()> task = std::move(g_tasks.front());
        g_tasks.pop_front();
        task();
    }
}

void DispatchMessages()
{
    MSG msg;
    // This also drains the WM_NULL wake-ups posted by UiPostTask.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// NextWaitMs - until the next timer is due (INFINITE without timers, 0
// when tasks wait).
DWORD NextWaitMs()
{
    if (!g_tasks.empty())
        return 0;
    if (g_timers.empty())
        return INFINITE;
    ULONGLONG now = GetTickCount64(), next = g_timers.front().due;
    for (const Timer &t : g_timers)
        next = std::min(next, t.due);
    // For example, at now 1000 with the earliest due tick 1040, the wait is 40; an overdue timer
    // gives 0.
    return next <= now ? 0 : static_cast<DWORD>(next - now);
}

}  // namespace

IUiBackend &UiBackend()
{
    if (!g_backend)
        g_backend = std::make_unique<CHeadlessBackend>();
    return *g_backend;
}

void UiSetBackend(std::unique_ptr<IUiBackend> backend)
{
    // A null backend clears the thread, and the next UiBackend call makes a headless backend
    // again.
    g_drawingThread = backend ? GetCurrentThreadId() : 0;
    g_backend = std::move(backend);
}

bool UiDrawsWindows()
{
    return g_drawingThread != 0 && g_drawingThread == GetCurrentThreadId() &&
           dynamic_cast<CHeadlessBackend *>(g_backend.get()) == nullptr;
}

DWORD CHeadlessBackend::Wait(DWORD count, const HANDLE *handles, DWORD ms)
{
    return MsgWaitForMultipleObjects(count, handles, FALSE, ms, QS_ALLINPUT);
}

void UiPostTask(std::function<void()> task)
{
    g_tasks.push_back(std::move(task));
    // WM_NULL only wakes a loop blocked in the backend's Wait, which may have no time limit;
    // dispatching it does nothing.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void UiPumpPending()
{
    RunDueTimers();
    RunTasks();
    DispatchMessages();
}

void UiRunUntil(const std::function<bool()> &done)
{
    for (;;) {
        UiPumpPending();
        // done() is checked after the pump, so a condition that a task or timer makes true ends
        // the loop without waiting first.
        if (done())
            return;
        UiBackend().Wait(0, nullptr, NextWaitMs());
    }
}

DWORD UiWaitWithMessages(DWORD count, const HANDLE *handles, DWORD ms)
{
    ULONGLONG deadline = ms == INFINITE ? ~0ull : GetTickCount64() + ms;
    for (;;) {
        // The objects are polled first, so an object that is already signalled returns before any
        // pumping.
        DWORD r = count ? WaitForMultipleObjects(count, handles, FALSE, 0) : WAIT_TIMEOUT;
        // Only the index of a signalled object returns here; any other result keeps the loop
        // turning.
        if (r < WAIT_OBJECT_0 + count)
            return r;
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        UiPumpPending();
        // For example, with 500 ms left and a timer due in 30, the wait is 30.
        DWORD wait = std::min<ULONGLONG>(NextWaitMs(), deadline - now);
        UiBackend().Wait(count, handles, wait);
    }
}

UINT_PTR UiSetTimer(CDialog *dialog, UINT_PTR id, UINT ms)
{
    // A null dialog or id 0 is refused with 0.
    if (id == 0 || !dialog)
        return 0;
    UiKillTimer(dialog, id);
    g_timers.push_back(Timer{dialog, id, ms, GetTickCount64() + ms});
    return id;
}

BOOL UiKillTimer(CDialog *dialog, UINT_PTR id)
{
    size_t before = g_timers.size();
    std::erase_if(g_timers, [&](const Timer &t) { return t.dialog == dialog && t.id == id; });
    return g_timers.size() != before;
}

void UiKillTimers(CDialog *dialog)
{
    std::erase_if(g_timers, [&](const Timer &t) { return t.dialog == dialog; });
}
