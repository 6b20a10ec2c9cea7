// window.cpp - windows, message queues and the waits that pump them.
#include "platform/window/window.h"

#include "platform/window/broadcast.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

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

Tables &T()
{
    static auto *t = new Tables;
    return *t;
}

constexpr uintptr_t kDesktopId = 0x10;

uintptr_t Id(HWND h) { return reinterpret_cast<uintptr_t>(h); }
HWND Handle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// ThreadQueue - the calling thread's queue holder; its destructor runs when
// the thread ends and takes the thread's windows and queue away.
struct ThreadQueue {
    std::shared_ptr<Queue> q;
    ~ThreadQueue();
};
thread_local ThreadQueue tq;

// MyQueue - under the kernel lock: the calling thread's queue, made on first use.
Queue *MyQueue()
{
    if (!tq.q) {
        tq.q = std::make_shared<Queue>();
        tq.q->tid = GetCurrentThreadId();
        T().queues[tq.q->tid] = tq.q;
    }
    return tq.q.get();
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
        for (auto it = T().windows.begin(); it != T().windows.end();) {
            if (it->second.tid == q->tid)
                it = T().windows.erase(it);
            else
                ++it;
        }
        T().queues.erase(q->tid);
    }
    KernelNotify();
}

// FindLocked - under the kernel lock: the window, or null.
Window *FindLocked(HWND h)
{
    auto it = T().windows.find(Id(h));
    return it == T().windows.end() ? nullptr : &it->second;
}

bool Matches(const MSG &m, HWND filter, UINT minMsg, UINT maxMsg)
{
    if (filter && m.hwnd != filter)
        return false;
    if (minMsg == 0 && maxMsg == 0)
        return true;
    return m.message >= minMsg && m.message <= maxMsg;
}

// HasInput - under the kernel lock: a sent message, a matching posted one or
// the quit flag is waiting in q.
bool HasInput(const Queue *q, HWND filter, UINT minMsg, UINT maxMsg)
{
    if (!q->sent.empty() || q->quit)
        return true;
    for (const MSG &m : q->posted)
        if (Matches(m, filter, minMsg, maxMsg))
            return true;
    return false;
}

// ServeSentMessages - run every message other threads have sent to this
// thread, in order, and hand back the results.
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

bool EqualsNoCase(const std::u16string &a, LPCWSTR b)
{
    size_t i = 0;
    for (; b[i]; ++i) {
        if (i >= a.size())
            return false;
        char16_t x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char16_t>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char16_t>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return i == a.size();
}

int CopyText(const std::u16string &text, LPWSTR buffer, int max)
{
    if (!buffer || max <= 0)
        return 0;
    int n = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(max - 1)));
    text.copy(buffer, static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

void CollectTree(uintptr_t id, std::vector<uintptr_t> &out)
{
    out.push_back(id);
    for (auto &[child, w] : T().windows)
        if (w.parent == id)
            CollectTree(child, out);
}

}  // namespace

HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, HWND parent, WNDPROC proc,
                   void *createParam)
{
    HWND h;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        if (parent && !FindLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        Window w;
        w.className = className ? className : u"";
        w.title = title ? title : u"";
        w.style = style;
        w.parent = Id(parent);
        MyQueue();
        w.queue = tq.q;
        w.tid = w.queue->tid;
        w.proc = proc;
        w.userData = reinterpret_cast<LONG_PTR>(createParam);
        uintptr_t id = T().nextId++;
        T().windows.emplace(id, std::move(w));
        h = Handle(id);
    }
    if (proc && proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(createParam)) == -1) {
        DestroyWindow(h);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return h;
}

BOOL DestroyWindow(HWND hwnd)
{
    /*
     * Sanity checks: only the owner destroys a window.
     */
    std::vector<uintptr_t> tree;
    std::vector<WNDPROC> procs;
    {
        std::lock_guard<std::mutex> g(KernelLock());
        Window *w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return FALSE;
        }
        CollectTree(Id(hwnd), tree);
        for (uintptr_t id : tree)
            procs.push_back(T().windows[id].proc);
    }

    /*
     * Tell the window and then its children, outside the lock, then forget
     * them and whatever was posted to them.
     */
    for (size_t i = 0; i < tree.size(); ++i)
        if (procs[i])
            procs[i](Handle(tree[i]), WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> g(KernelLock());
        for (uintptr_t id : tree) {
            auto it = T().windows.find(id);
            if (it == T().windows.end())
                continue;
            auto &posted = it->second.queue->posted;
            std::erase_if(posted, [id](const MSG &m) { return Id(m.hwnd) == id; });
            T().windows.erase(it);
        }
    }
    KernelNotify();  // a sender waiting on the window sees it gone when served
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> g(KernelLock());
    return FindLocked(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w)
        return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
        w->style |= WS_DISABLED;
    return wasDisabled;
}

HWND GetParent(HWND hwnd)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    return w ? Handle(w->parent) : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = GetCurrentProcessId();
    return w->tid;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w) {
        if (buffer && max > 0)
            buffer[0] = 0;
        return 0;
    }
    return CopyText(w->title, buffer, max);
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int max)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    return w ? CopyText(w->className, buffer, max) : 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR title)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w)
        return FALSE;
    w->title = title ? title : u"";
    return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w)
        return 0;
    if (index == GWLP_WNDPROC)
        return reinterpret_cast<LONG_PTR>(w->proc);
    if (index == GWLP_USERDATA)
        return w->userData;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w)
        return 0;
    LONG_PTR old;
    if (index == GWLP_WNDPROC) {
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
    } else if (index == GWLP_USERDATA) {
        old = w->userData;
        w->userData = value;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return old;
}

HWND GetDesktopWindow() { return Handle(kDesktopId); }

HWND GetWindow(HWND hwnd, UINT cmd)
{
    std::lock_guard<std::mutex> g(KernelLock());
    uintptr_t id = Id(hwnd);
    if (cmd == GW_CHILD) {
        uintptr_t parent = id == kDesktopId ? 0 : id;
        if (parent && !FindLocked(hwnd))
            return nullptr;
        for (auto &[child, w] : T().windows)
            if (w.parent == parent)
                return Handle(child);
        return nullptr;
    }
    if (cmd == GW_HWNDNEXT) {
        Window *w = FindLocked(hwnd);
        if (!w)
            return nullptr;
        for (auto it = T().windows.upper_bound(id); it != T().windows.end(); ++it)
            if (it->second.parent == w->parent)
                return Handle(it->first);
        return nullptr;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title)
{
    std::lock_guard<std::mutex> g(KernelLock());
    for (auto &[id, w] : T().windows) {
        if (w.parent)
            continue;
        if (className && !EqualsNoCase(w.className, className))
            continue;
        if (title && !EqualsNoCase(w.title, title))
            continue;
        return Handle(id);
    }
    return nullptr;
}

void PostToOwnTopLevelWindows(UINT msg, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> g(KernelLock());
        MSG m{nullptr, msg, wParam, lParam, GetTickCount(), {0, 0}};
        for (auto &[id, w] : T().windows) {
            if (w.parent)
                continue;
            m.hwnd = Handle(id);
            w.queue->posted.push_back(m);
        }
    }
    KernelNotify();
}

std::u16string RegisteredMessageName(UINT msg)
{
    std::lock_guard<std::mutex> g(KernelLock());
    for (const auto &[name, id] : T().registered)
        if (id == msg)
            return name;
    return u"";
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (hwnd == HWND_BROADCAST) {
        // A registered message also goes to the other processes (broadcast.h).
        PostToOwnTopLevelWindows(msg, wParam, lParam);
        std::u16string name = msg >= 0xC000 ? RegisteredMessageName(msg) : std::u16string();
        if (!name.empty())
            SendBroadcastToOtherProcesses(name, wParam, lParam);
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> g(KernelLock());
        MSG m{hwnd, msg, wParam, lParam, GetTickCount(), {0, 0}};
        if (!hwnd) {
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
        auto it = T().queues.find(threadId);
        if (it == T().queues.end()) {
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
        if (w->tid == GetCurrentThreadId()) {
            proc = w->proc;
        } else {
            MyQueue();  // so that others can send to us while we wait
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
            if (left == 0 && mine->sent.empty()) {
                SetLastError(ERROR_TIMEOUT);
                return 0;
            }
        }
    }
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &r))
        return 0;
    return static_cast<LRESULT>(r);
}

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
    return KernelWait(count, handles, waitAll, ms, [q] { return HasInput(q, nullptr, 0, 0); });
}

UINT RegisterWindowMessageW(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string key(name);
    for (char16_t &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c - 'A' + 'a');
    std::lock_guard<std::mutex> g(KernelLock());
    auto it = T().registered.find(key);
    if (it != T().registered.end())
        return it->second;
    if (T().nextMessage > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UINT id = T().nextMessage++;
    T().registered.emplace(std::move(key), id);
    return id;
}

UINT RegisterWindowMessageA(LPCSTR name)
{
    // Registered names are ASCII identifiers; other bytes are kept as they
    // are (one character each), which keeps equal names equal.
    if (!name)
        return RegisterWindowMessageW(nullptr);
    std::u16string w;
    for (const char *p = name; *p; ++p)
        w += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return RegisterWindowMessageW(w.c_str());
}
