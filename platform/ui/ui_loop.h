// ui_loop.h - the UI thread's loop: window messages, posted tasks, timers.
//
// Modal dialogs run a nested loop (UiRunUntil) until they end; waits of
// page code that must keep the windows alive (a service restart, a
// connection test) use UiWaitWithMessages. Each turn of the loop serves, in
// this order: due timers, tasks posted with UiPostTask, then the thread's
// window messages (the setup message arrives this way); then it waits in
// the backend until the next timer is due or something arrives.
//
// Timers belong to a dialog: UiSetTimer calls dialog.OnTimer(id) every ms
// milliseconds (at the loop's next turn after they fall due) until killed;
// a dialog's timers end with its window. All calls on the UI thread.
#pragma once

#include "platform/kernel/handle.h"

#include <functional>

class CDialog;

// UiPostTask - run `task` on a later turn of the loop (wakes a waiting loop).
void UiPostTask(std::function<void()> task);

// UiRunUntil - turn the loop until done() is true (checked before every
// wait).
void UiRunUntil(const std::function<bool()> &done);

// UiPumpPending - one turn without waiting: due timers, posted tasks and
// queued window messages.
void UiPumpPending();

// UiWaitWithMessages - wait up to ms for one of the objects while the loop
// keeps turning; WAIT_OBJECT_0 + index, or WAIT_TIMEOUT.
DWORD UiWaitWithMessages(DWORD count, const HANDLE *handles, DWORD ms);

// UiDrawsWindows - a backend that draws windows (not the headless one) was
// set on the calling thread: waits of this thread must keep its loop
// turning (UiWaitWithMessages), or the windows stop answering.
bool UiDrawsWindows();

// UiSetTimer / UiKillTimer / UiKillTimers - the timers of a dialog.
// UiSetTimer replaces a timer of the same id and returns the id (0 for id 0).
UINT_PTR UiSetTimer(CDialog *dialog, UINT_PTR id, UINT ms);
BOOL UiKillTimer(CDialog *dialog, UINT_PTR id);
void UiKillTimers(CDialog *dialog);
