// status_window.h - the status window: the service's main window.
//
// CLintrelDlg is a top-level window titled "Quorvel for Networks/SMTP MTA"
// (published in the window directory, so that a second instance of the
// program finds it) that holds the status list. It lives on the thread of
// the service body, which runs its modal loop (RunModalLoop) until the
// window is ended. Any thread may end it (EndDialog); only its own thread
// destroys it, which the modal loop does as it returns.
//
// Closing the window (WM_CLOSE, the system close) runs the close handler
// given at creation - the application's shutdown routine - once: later
// closes do nothing. Enter and Escape never close it.
#pragma once

#include "platform/window/window.h"
#include "service/status_list.h"

#include <atomic>
#include <functional>
#include <memory>

class CLintrelDlg {
public:
    static constexpr const char16_t *kTitle = u"Quorvel for Networks/SMTP MTA";
    static constexpr UINT kListControl = 1005;

    CLintrelDlg(StringLoader loader, std::function<void()> onClose);
    ~CLintrelDlg();
    CLintrelDlg(const CLintrelDlg &) = delete;
    CLintrelDlg &operator=(const CLintrelDlg &) = delete;

    // Create - make the window on the calling thread and set up the list:
    // columns from string resource 999, the fixed rows, and, in AD mode, the
    // label of row 1002 from string resource 1008. FALSE when the window
    // cannot be made.
    BOOL Create(bool adMode);
    // Show - shown (desktop) or hidden (service); the list works the same.
    void Show(bool shown) { shown_ = shown; }
    bool IsShown() const { return shown_; }

    // RunModalLoop - pump this thread's messages until the window is ended;
    // then destroy it. Returns the end result.
    int RunModalLoop();
    // EndDialog - end the modal loop with `result` (any thread).
    void EndDialog(int result);
    // DestroyWindow - destroy now when called on the window's thread; from
    // another thread, the modal loop destroys it as it returns.
    void DestroyWindow();

    // SetCommandHandler - what a command (WM_COMMAND, its id in the low
    // word of wParam) runs on the window's thread; set before Create.
    void SetCommandHandler(std::function<BOOL(UINT id)> handler) { onCommand_ = std::move(handler); }

    HWND Handle() const { return hwnd_.load(); }
    // IsWindow - does the window exist (not yet destroyed)?
    bool IsWindow() const { return hwnd_.load() != nullptr; }
    CStatusListCtrl &List() { return list_; }

private:
    static LRESULT CALLBACK_Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnClose();

    CStatusListCtrl list_;
    std::function<void()> onClose_;
    std::function<BOOL(UINT id)> onCommand_;
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> ended_{false};
    std::atomic<int> result_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> shown_{true};
};
