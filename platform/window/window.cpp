// window.cpp - windows: creation and destruction, their attributes, texts and
// data, and finding them (see window.h). Queues and waits are in
// message_queue.cpp and message_pump.cpp.
#include "platform/window/window.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/window/window_state.h"

#include <vector>

using namespace velt::window;

namespace {

// Folds only ASCII A to Z and walks b up to its terminating zero. The strings match only if both
// end together: a = u"Main" and b = "main" match, but a = u"Mainx" stops with i = 4, which is not
// 5, so it fails.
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

// Copies at most max-1 characters and always writes the terminator. For "hello" with max = 4 it
// writes "hel" and a zero and returns 3. A null buffer or max <= 0 returns 0 and leaves the buffer
// untouched.
int CopyText(const std::u16string &text, LPWSTR buffer, int max)
{
    if (!buffer || max <= 0)
        return 0;
    int n = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(max - 1)));
    text.copy(buffer, static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

// Depth-first, so each window comes before its descendants and the given window is first. Each
// level rescans the whole table. The caller must hold the kernel lock.
void CollectTree(uintptr_t id, std::vector<uintptr_t> &out)
{
    out.push_back(id);
    for (auto &[child, w] : WindowTables().windows)
        if (w.parent == id)
            CollectTree(child, out);
}

}  // namespace

HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, HWND parent, WNDPROC proc,
                   void *createParam)
{
    // The window is entered into the table under the kernel lock, but WM_CREATE is sent only after
    // the lock is released, because procedures must never run with it held.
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
        w.queue = MySharedQueue();
        w.tid = w.queue->tid;
        w.proc = proc;
        w.userData = reinterpret_cast<LONG_PTR>(createParam);
        // Ids only grow, so the ordered map keeps windows in creation order; GetWindow and
        // FindWindowW depend on that order.
        uintptr_t id = WindowTables().nextId++;
        WindowTables().windows.emplace(id, std::move(w));
        h = Handle(id);
    }
    // A -1 result goes through DestroyWindow, so the procedure also receives WM_DESTROY for the
    // window it just refused.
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
        // The tree and its procedures are captured under the lock so they can be called after it
        // is released.
        CollectTree(Id(hwnd), tree);
        for (uintptr_t id : tree)
            procs.push_back(WindowTables().windows[id].proc);
    }

    /*
     * Tell the window and then its children, outside the lock, then forget
     * them and whatever was posted to them.
     */
    for (size_t i = 0; i < tree.size(); ++i)
        if (procs[i])
            procs[i](Handle(tree[i]), WM_DESTROY, 0, 0);
    {
        // A WM_DESTROY handler may already have destroyed some of these windows, so each id is
        // looked up again and any missing one is skipped.
        std::lock_guard<std::mutex> g(KernelLock());
        for (uintptr_t id : tree) {
            auto it = WindowTables().windows.find(id);
            if (it == WindowTables().windows.end())
                continue;
            auto &posted = it->second.queue->posted;
            // Posted messages addressed to the window are dropped from its owner's queue so they
            // can never be dispatched to a reused id.
            std::erase_if(posted, [id](const MSG &m) { return Id(m.hwnd) == id; });
            WindowTables().windows.erase(it);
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
    // A missing window reads as disabled.
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w)
        return FALSE;
    // The result is the old disabled state, not the new one. A missing window gives FALSE without
    // setting the last error.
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
    // Windows exist only in this process's table, so the process id is always the caller's own.
    if (processId)
        *processId = GetCurrentProcessId();
    return w->tid;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max)
{
    std::lock_guard<std::mutex> g(KernelLock());
    Window *w = FindLocked(hwnd);
    if (!w) {
        // Unlike GetClassNameW, a missing window still empties a usable buffer.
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
    // Only GWLP_WNDPROC and GWLP_USERDATA exist. A missing window returns 0 without setting the
    // last error, while an unknown index sets ERROR_INVALID_PARAMETER.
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
        // The desktop handle stands for parent id 0, so GW_CHILD of it returns the oldest
        // top-level window.
        uintptr_t parent = id == kDesktopId ? 0 : id;
        if (parent && !FindLocked(hwnd))
            return nullptr;
        for (auto &[child, w] : WindowTables().windows)
            if (w.parent == parent)
                return Handle(child);
        return nullptr;
    }
    if (cmd == GW_HWNDNEXT) {
        Window *w = FindLocked(hwnd);
        if (!w)
            return nullptr;
        // upper_bound returns the next larger id, so siblings are walked in creation order. For
        // top-level windows 3, 5 and 8, GW_HWNDNEXT of 5 gives 8.
        for (auto it = WindowTables().windows.upper_bound(id); it != WindowTables().windows.end(); ++it)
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
    // Only top-level windows, those with parent 0, are searched, and the oldest match wins.
    for (auto &[id, w] : WindowTables().windows) {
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
