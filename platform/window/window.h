// window.h - windows, per-thread message queues and window messages.
//
// The model of the platform, within one process:
//   - Every thread that calls one of these functions gets a message queue.
//     A window belongs to the thread that created it; its window procedure
//     runs only on that thread.
//   - PostMessage/PostThreadMessage append to the owner's queue and return
//     at once. SendMessage runs the procedure and returns its result: at once
//     on the owner's own thread; from another thread, the call waits until
//     the owner serves it, which the owner does inside GetMessage,
//     PeekMessage, and its own SendMessage waits. While a thread waits in
//     SendMessage it serves messages sent to it, so two threads sending to
//     each other do not deadlock. A send to a window that is destroyed, or
//     whose thread ends, before it is served returns 0.
//   - MsgWaitForMultipleObjects waits for kernel objects or for a message in
//     the calling thread's queue (posted or sent); the caller then pumps.
//   - Window messages registered by name get one number per name in the
//     process (0xC000 to 0xFFFF, names compared case-insensitively).
//
// For other processes: top-level windows are also listed per process under
// the machine root, so another process can find a window by title
// (window_directory.h); and a broadcast of a registered message also travels
// to the other processes as a datagram that carries the message's *name*,
// which each receiving process maps to its own number (broadcast.h).
// Nothing here depends on numbers being equal across processes.
//
// Queue state is kept under the kernel lock (platform/kernel/handle.h), so
// the waits of the kernel layer can wake on messages. Window procedures are
// never called with that lock held.
#pragma once

#include "platform/kernel/handle.h"

#include <cstdint>

struct HWND__;
using HWND = HWND__ *;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;      // target window, null for a thread message
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;     // GetTickCount when posted
    POINT pt;       // always 0,0 (there is no pointer)
};

enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

enum : UINT {
    PM_NOREMOVE = 0x0000,
    PM_REMOVE = 0x0001,
};

enum : DWORD {
    QS_ALLINPUT = 0x04FF,
    WS_DISABLED = 0x08000000,
};

enum : UINT {
    GW_HWNDNEXT = 2,
    GW_CHILD = 5,
};

enum : int {
    GWLP_WNDPROC = -4,
    GWLP_USERDATA = -21,
};

enum : DWORD {
    ERROR_INVALID_THREAD_ID = 1444,
    ERROR_WINDOW_OF_OTHER_THREAD = 1408,
    ERROR_CANNOT_FIND_WND_CLASS = 1407,
};

enum : UINT {
    SMTO_NORMAL = 0x0000,
    SMTO_BLOCK = 0x0001,
    SMTO_ABORTIFHUNG = 0x0002,
};

// HWND_BROADCAST - PostMessage to every top-level window.
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF));

// CreateWindowW - a window owned by the calling thread, with its class name,
// title, style (WS_DISABLED makes it disabled), parent (null: a top-level
// window) and procedure (null: every message gives 0). createParam becomes
// its GWLP_USERDATA. The procedure gets WM_CREATE (lParam = createParam);
// a result of -1 destroys the window again and CreateWindowW returns null.
// Null also for a parent that is not a window (ERROR_INVALID_WINDOW_HANDLE).
HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, HWND parent, WNDPROC proc,
                   void *createParam);

// DestroyWindow - destroy the window and its children (each gets WM_DESTROY
// first). Only the owner thread may (else ERROR_WINDOW_OF_OTHER_THREAD).
// Messages posted to it are dropped; sends waiting for it return 0.
BOOL DestroyWindow(HWND hwnd);

BOOL IsWindow(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
// EnableWindow - returns whether the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
HWND GetParent(HWND hwnd);
// GetWindowThreadProcessId - the owner thread's id (0 for no window); the
// process id through the optional out pointer.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId);
// GetWindowTextW / GetClassNameW - copy at most max-1 characters and a zero;
// return the characters copied (0 for no window).
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int max);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR title);
// GetWindowLongPtrW / SetWindowLongPtrW - the procedure or the user data
// (Set returns the previous value; 0 with ERROR_INVALID_PARAMETER otherwise).
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

// GetDesktopWindow / GetWindow - walk the top-level windows in creation
// order: GetWindow(GetDesktopWindow(), GW_CHILD) is the first, GW_HWNDNEXT
// the next sibling; GW_CHILD of a window is its first child. Null at the end.
HWND GetDesktopWindow();
HWND GetWindow(HWND hwnd, UINT cmd);

// FindWindowW - the first top-level window whose class name
// and title equal the given ones (case-insensitively; null matches any).
HWND FindWindowW(LPCWSTR className, LPCWSTR title);

// PostMessageW - queue a message for the window's owner; a null window posts
// to the calling thread, HWND_BROADCAST to every top-level window (of every
// process that publishes windows, for a registered message).
// FALSE for a window that does not exist (ERROR_INVALID_WINDOW_HANDLE).
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// PostThreadMessageW - queue a thread message (hwnd null). FALSE with
// ERROR_INVALID_THREAD_ID when the thread has no queue.
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// PostQuitMessage - make the calling thread's GetMessage return 0 (WM_QUIT
// with wParam = code) once no other posted message is waiting.
void PostQuitMessage(int code);

// SendMessageW - the procedure's result (see above). 0 for no window
// (ERROR_INVALID_WINDOW_HANDLE).
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// SendMessageTimeoutW - the same, giving up after ms milliseconds: returns
// nonzero with the result in *result, or 0 (ERROR_TIMEOUT, or the window's
// error). A message that timed out may still be served later; its result is
// then dropped.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT ms,
                            DWORD_PTR *result);

// GetMessageW - wait for the next posted message for the filter window (null:
// any message of the thread) in [minMsg, maxMsg] (0, 0: all), serving sent
// messages while it waits. Returns 0 for WM_QUIT, -1 for a filter window
// that does not exist, else nonzero.
BOOL GetMessageW(MSG *msg, HWND hwnd, UINT minMsg, UINT maxMsg);
// PeekMessageW - serve pending sent messages, then TRUE with the next posted
// message (removed with PM_REMOVE), or FALSE when there is none.
BOOL PeekMessageW(MSG *msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeFlags);
// DispatchMessageW - call the procedure of msg->hwnd on this thread; 0 for a
// thread message or a window that no longer exists.
LRESULT DispatchMessageW(const MSG *msg);

// MsgWaitForMultipleObjects - WaitForMultipleObjects that also ends, with
// WAIT_OBJECT_0 + count, when the calling thread has a message waiting
// (posted or sent). wakeMask is accepted (every kind of message wakes).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);

// RegisterWindowMessageW / A - the process's number for the name (0xC000 to
// 0xFFFF; 0 for an empty name or when the range is used up).
UINT RegisterWindowMessageW(LPCWSTR name);
UINT RegisterWindowMessageA(LPCSTR name);
