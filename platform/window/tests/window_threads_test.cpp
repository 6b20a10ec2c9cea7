// window_threads_test.cpp - message queues and windows across real threads.
#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/window/window.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr UINT kAdd = WM_USER + 1;
constexpr UINT kForward = WM_USER + 2;

// A procedure that answers kAdd with wParam + lParam and records what it saw.
std::atomic<int> g_seen{0};
// The thread that last ran AddProc for kAdd, compared with a pump's thread.
std::atomic<DWORD> g_servedOn{0};

LRESULT AddProc(HWND, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == kAdd) {
        g_servedOn = GetCurrentThreadId();
        ++g_seen;
        // kAdd answers wParam + lParam, so 40 and 2 give 42.
        return static_cast<LRESULT>(w) + l;
    }
    return 0;
}

// Pump - run a message loop on a new thread with one window; returns the
// window once it exists. The loop ends with WM_QUIT (posted to its thread).
struct Pump {
    std::thread thread;
    HWND hwnd = nullptr;
    DWORD tid = 0;

    // The window is created on the new thread so that thread owns it; the future makes the
    // constructor wait until the handle and thread id exist.
    explicit Pump(WNDPROC proc, LPCWSTR title = u"pump")
    {
        std::promise<std::pair<HWND, DWORD>> ready;
        auto f = ready.get_future();
        thread = std::thread([proc, title, &ready] {
            HWND h = CreateWindowW(u"PumpClass", title, 0, nullptr, proc, nullptr);
            ready.set_value({h, GetCurrentThreadId()});
            MSG m;
            // GetMessageW returns FALSE on WM_QUIT, which ends the loop; the window is then
            // destroyed on its owning thread.
            while (GetMessageW(&m, nullptr, 0, 0) > 0)
                DispatchMessageW(&m);
            DestroyWindow(h);
        });
        std::tie(hwnd, tid) = f.get();
    }
    ~Pump()
    {
        // A posted WM_QUIT has that message number, so GetMessageW on the pump thread returns
        // FALSE for it and the loop ends.
        PostThreadMessageW(tid, WM_QUIT, 0, 0);
        PostMessageW(hwnd, WM_NULL, 0, 0);
        thread.join();
    }
};

LRESULT QuitOnClose(HWND, UINT msg, WPARAM, LPARAM)
{
    // The code 7 comes back as the WM_QUIT wParam.
    if (msg == WM_CLOSE)
        PostQuitMessage(7);
    return 0;
}

TEST(WindowMessages, SendAcrossThreadsRunsOnTheOwner)
{
    Pump pump(AddProc);
    g_seen = 0;
    EXPECT_EQ(SendMessageW(pump.hwnd, kAdd, 40, 2), 42);
    EXPECT_EQ(g_servedOn.load(), pump.tid);
    EXPECT_EQ(g_seen.load(), 1);

    // Many senders at once: every call gets its own answer.
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    // Four threads send 200 times each; the answer t + i is unique to each call, so an answer
    // given to the wrong sender shows as a wrong sum.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (SendMessageW(pump.hwnd, kAdd, static_cast<WPARAM>(t), i) != t + i)
                    ++wrong;
        });
    for (auto &s : senders)
        s.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(WindowMessages, PostedMessagesKeepOrderAndQuitComesLast)
{
    std::vector<UINT> got;
    HWND h = CreateWindowW(u"c", u"t", 0, nullptr, QuitOnClose, nullptr);
    ASSERT_NE(h, nullptr);
    PostMessageW(h, WM_USER + 5, 0, 0);
    PostMessageW(h, WM_CLOSE, 0, 0);
    // Posted after WM_CLOSE, which sets the quit flag when dispatched, yet still received before
    // WM_QUIT because quit is reported only once no posted message is left.
    PostMessageW(h, WM_USER + 6, 0, 0);
    MSG m;
    BOOL r;
    while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) {
        got.push_back(m.message);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(r, FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 5, WM_CLOSE, WM_USER + 6}));
    EXPECT_TRUE(DestroyWindow(h));
}

// Two threads that send to each other: each serves the other's send while
// it waits for its own.
HWND g_peer = nullptr;

LRESULT ForwardProc(HWND, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == kForward)
        return SendMessageW(g_peer, kAdd, w, l) * 10;
    return AddProc(nullptr, msg, w, l);
}

TEST(WindowMessages, SendersServeEachOtherWithoutDeadlock)
{
    // This thread owns g_peer and does not pump: it only waits in its own send.
    g_peer = CreateWindowW(u"c", u"peer", 0, nullptr, AddProc, nullptr);
    Pump other(ForwardProc);
    EXPECT_EQ(SendMessageW(other.hwnd, kForward, 1, 2), 30);
    DestroyWindow(g_peer);
}

TEST(WindowMessages, SendToAThreadThatEndsReturnsZero)
{
    std::promise<HWND> made;
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        made.set_value(CreateWindowW(u"c", u"doomed", 0, nullptr, AddProc, nullptr));
        // The owner never pumps, so the send cannot be served; the check is only that it returns 0
        // once the thread has ended and the window is gone.
        WaitForSingleObject(release, INFINITE);  // never pumps
    });
    HWND h = made.get_future().get();
    auto answer = std::async(std::launch::async, [h] { return SendMessageW(h, kAdd, 1, 1); });
    // A wait of 50 ms that times out shows the send is still blocked.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    SetEvent(release);
    owner.join();
    EXPECT_EQ(answer.get(), 0);
    EXPECT_FALSE(IsWindow(h));
    CloseHandle(release);
}

TEST(WindowMessages, SendTimeoutGivesUpAndDropsTheLateResult)
{
    HWND h = CreateWindowW(u"c", u"late", 0, nullptr, AddProc, nullptr);
    DWORD_PTR result = 99;
    std::thread sender([&] {
        // After 30 ms the sender gives up with 0 and ERROR_TIMEOUT.
        EXPECT_EQ(SendMessageTimeoutW(h, kAdd, 1, 1, SMTO_NORMAL, 30, &result), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    });
    sender.join();
    // A timed-out send must not write the result, so 99 stays.
    EXPECT_EQ(result, 99u);
    g_seen = 0;
    MSG m;
    // The abandoned send is still queued on this thread and is served here; nothing is posted, so
    // the peek returns FALSE.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // serves the late send
    EXPECT_EQ(g_seen.load(), 1);
    DestroyWindow(h);
}

TEST(WindowMessages, MsgWaitWakesOnMessagesAndObjects)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const DWORD me = GetCurrentThreadId();
    MSG m;
    // PM_NOREMOVE with no messages only creates the queue, which PostThreadMessageW from the
    // poster needs.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));

    std::thread poster([me] { PostThreadMessageW(me, WM_USER + 9, 0, 0); });
    // Message input is reported as WAIT_OBJECT_0 + 1, one past the single handle.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 9));

    std::thread setter([event] { SetEvent(event); });
    // The auto-reset event is reported as WAIT_OBJECT_0.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(WindowMessages, PostThreadMessageNeedsAQueue)
{
    std::promise<DWORD> id;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread bare([&] {
        id.set_value(GetCurrentThreadId());
        WaitForSingleObject(done, INFINITE);
    });
    // The thread has never touched a queue, so the post fails.
    EXPECT_FALSE(PostThreadMessageW(id.get_future().get(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    SetEvent(done);
    bare.join();
    CloseHandle(done);
}

TEST(Windows, FindWalkAndDestroy)
{
    velt::testing::TempEnv env;  // a window directory of its own: other tests publish the same title
    Pump other(AddProc, u"Quorvel for Networks/SMTP MTA");
    HWND mine = CreateWindowW(u"Mine", u"local", 0, nullptr, nullptr, nullptr);
    HWND child = CreateWindowW(u"Child", u"Quorvel for Networks/SMTP MTA", 0, mine, nullptr, nullptr);
    ASSERT_NE(child, nullptr);

    // Titles compare without regard to case. The child with the same title is not top-level and is
    // skipped, and the other thread's window is found.
    EXPECT_EQ(FindWindowW(nullptr, u"quorvel for networks/smtp mta"), other.hwnd);  // children are not top-level
    EXPECT_EQ(FindWindowW(u"MINE", nullptr), mine);
    EXPECT_EQ(FindWindowW(u"Mine", u"other"), nullptr);

    std::vector<HWND> top;
    for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
        top.push_back(h);
    // Top-level windows are listed in creation order across threads.
    EXPECT_EQ(top, (std::vector<HWND>{other.hwnd, mine}));
    EXPECT_EQ(GetWindow(mine, GW_CHILD), child);

    WCHAR buf[8];
    // A buffer of 8 holds 7 characters plus the terminator, so the 29-character title is cut to
    // "Quorvel".
    EXPECT_EQ(GetWindowTextW(other.hwnd, buf, 8), 7);
    EXPECT_EQ(std::u16string(buf), u"Quorvel");
    EXPECT_EQ(GetWindowThreadProcessId(other.hwnd, nullptr), other.tid);

    // Only the owning thread may destroy a window.
    EXPECT_FALSE(DestroyWindow(other.hwnd));  // not ours
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));

    PostMessageW(child, WM_USER, 0, 0);
    EXPECT_TRUE(DestroyWindow(mine));
    EXPECT_FALSE(IsWindow(child));
    MSG m;
    // Destroying `mine` destroyed `child` and dropped the message posted to it.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // dropped with the window
    EXPECT_FALSE(PostMessageW(mine, WM_USER, 0, 0));
}

TEST(Windows, CreateRefusedByProcedure)
{
    // Returning -1 from WM_CREATE refuses creation, and the window is never findable.
    auto refuse = [](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT { return msg == WM_CREATE ? -1 : 0; };
    EXPECT_EQ(CreateWindowW(u"c", u"no", 0, nullptr, refuse, nullptr), nullptr);
    EXPECT_EQ(FindWindowW(nullptr, u"no"), nullptr);
}

TEST(RegisteredMessages, OneNumberPerNameIgnoringCase)
{
    UINT a = RegisterWindowMessageA("Lintrel_msg_setupwindows");
    // Registered numbers fall in 0xC000 to 0xFFFF.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(u"LINTREL_MSG_SETUPWINDOWS"), a);
    EXPECT_NE(RegisterWindowMessageA("another"), a);
    // An empty name is refused with 0.
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

}  // namespace
