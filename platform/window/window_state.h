// window_state.h - the window layer's shared state (internal to the layer):
// the windows, the thread queues and the registered messages, all under the
// kernel lock, and the helpers the window, queue and pump modules share.
#pragma once

#include "platform/window/window.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace velt::window {


// SentMessage - one SendMessage from another thread, waiting to be served.
// Shared by the sender and the target queue, so a sender that gave up (time
// out) leaves nothing dangling. Fields under the kernel lock.
struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
};

// Queue - the message queue of one thread. Under the kernel lock.
struct Queue {
    DWORD tid = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
};

struct Window {
    std::u16string className;
    std::u16string title;
    DWORD style = 0;
    uintptr_t parent = 0;  // 0: top-level
    DWORD tid = 0;         // owner thread
    std::shared_ptr<Queue> queue;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
};

// The tables, all under the kernel lock. Leaked on purpose: threads may end
// while the process exits, after static destructors have run.
struct Tables {
    std::map<uintptr_t, Window> windows;  // by id: creation order
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::map<std::u16string, UINT> registered;
    uintptr_t nextId = 0x10000;
    UINT nextMessage = 0xC000;
};

// WindowTables - the tables of the process (made on first use, never freed).
Tables &WindowTables();

// kDesktopId - the desktop window's handle.
constexpr uintptr_t kDesktopId = 0x10;

// Id / Handle - a window handle as a table key and back.
inline uintptr_t Id(HWND h) { return reinterpret_cast<uintptr_t>(h); }
inline HWND Handle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// MyQueue - under the kernel lock: the calling thread's queue, made on first
// use; it goes away with the thread, together with the thread's windows.
Queue *MyQueue();
// MySharedQueue - under the kernel lock: the same, shared (a window holds it).
std::shared_ptr<Queue> MySharedQueue();

// FindLocked - under the kernel lock: the window, or null.
Window *FindLocked(HWND h);

// ServeSentMessages - run every message other threads have sent to this
// thread, in order, and hand back the results.
void ServeSentMessages();

}  // namespace velt::window
