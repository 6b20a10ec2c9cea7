// pass_counting_thread.h - PassCounting<Thread>: a worker thread (a
// CThinThread) run as the service runs it, on its own thread with a pass
// every interval, that says when each pass has ended, so a test waits on
// passes, never on time.
#pragma once

#include "helpers/thin_thread.h"

#include <condition_variable>
#include <mutex>

template <class Thread>
class PassCounting : public Thread {
public:
    using Thread::Thread;
    // The passes use this object's members: the thread ends before they go.
    ~PassCounting() override { this->Close(); }
    void DoWork() override
    {
        Thread::DoWork();
        std::lock_guard<std::mutex> hold(lock_);
        ++passes_;
        ended_.notify_all();
    }
    // WaitForPasses - until `n` passes have ended.
    void WaitForPasses(int n)
    {
        std::unique_lock<std::mutex> hold(lock_);
        ended_.wait(hold, [&] { return passes_ >= n; });
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    int passes_ = 0;
};
