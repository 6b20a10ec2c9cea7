// thin_thread.h - CThinThread, the base of every worker thread.
//
// A CThinThread owns one thread that runs StartWork once, then DoWork every
// `interval` milliseconds or at once when woken, until a stop is requested,
// then EndWork. The thread is created suspended, so the owner can set the
// interval before it first runs, and it can be stopped without waiting, so
// an owner can ask several threads to stop and wait for them afterwards.
//
// Life cycle: constructed -> Create (suspended) -> Resume (running) ->
// Stop (InterruptWaits, the current DoWork pass finishes, EndWork runs) ->
// ended -> Close (events and handle freed; the object can be created again).
//
// Threads: Stop, WakeUp and IsStopRequested may be called from any thread;
// Create, Resume, WaitForStop and Close by the owner. The stop flag, the
// interval and the one-shot wait are atomic, so owner and worker may touch
// them at any time. WaitForStop pumps the calling thread's window messages,
// so a thread that owns windows can wait for a worker that sends messages
// to them. Stop with waiting on the worker's own thread does not wait (the
// thread cannot wait for its own end).
//
// The destructor runs Close, but a derived class is already destroyed by
// then: a derived class whose DoWork uses its own members calls Close in its
// own destructor (owners normally Close before destroying anyway).
//
// Auto-delete: when given to the constructor, the thread body deletes the
// object as its last act. Such an object may only be stopped without
// waiting, and must not be touched once Stop(FALSE) has returned.
#pragma once

#include "platform/kernel/handle.h"

#include <atomic>
#include <cstddef>

class CThinThread {
public:
    explicit CThinThread(BOOL autoDelete = FALSE);
    CThinThread(const CThinThread &) = delete;
    CThinThread &operator=(const CThinThread &) = delete;

    // ~CThinThread - Close (stop, wait, free).
    virtual ~CThinThread();
    // IsStopRequested - the stop flag; long DoWork passes check it.
    virtual BOOL IsStopRequested();
    // WakeUp - end the worker's current wait (or make the next one end at
    // once); several wakes during one pass count as one.
    virtual void WakeUp();
    // StartWork - runs once on the new thread; 0 keeps the thread idle (no
    // DoWork) until it is stopped, and EndWork still runs. Default: 1.
    virtual BOOL StartWork();
    // DoWork - one pass of the worker's job.
    virtual void DoWork() = 0;
    // EndWork - runs once on the thread after a stop. Default: nothing.
    virtual void EndWork();
    // InterruptWaits - runs on the thread that calls Stop, once the stop
    // flag is set (never for an auto-delete object, which may be gone by
    // then): a worker whose pass waits on more than its wake event (a
    // server's answer) ends those waits here, so a stop need not outlast
    // them. May run before StartWork, during a pass or after the last one.
    // Default: nothing.
    virtual void InterruptWaits();

    // Create - make the thread, suspended, with the stack size (0: default)
    // and interval (ms; -1 waits only for wakes). FALSE when a thread exists
    // already or anything fails (nothing is left allocated then).
    BOOL Create(size_t stackSize, void *security, LONG intervalMs);
    // Resume - let a created thread run (nothing before Create).
    void Resume();
    // Stop - ask the thread to stop (resuming it when it never ran) and,
    // with wait, WaitForStop. Nothing when no thread exists.
    void Stop(BOOL wait);
    // WaitForStop - wait for the thread's end while pumping this thread's
    // window messages in slices of 20 ms.
    void WaitForStop();
    // IsFinished - TRUE when there is no thread, or it ends within 50 ms.
    BOOL IsFinished();
    // Close - Stop with waiting, free events and handle, and return to the
    // constructed state. On the worker's own thread only Stop(FALSE).
    void Close();

    // interval - milliseconds between DoWork passes (-1: no limit). Owners
    // set it between Create and Resume; it may change at any time.
    std::atomic<LONG> interval{-1};
    // oneShotWait - when 0 or more, replaces the interval for the next wait
    // only and then returns to -1.
    std::atomic<LONG> oneShotWait{-1};

protected:
    // ran - set before every wait of the loop.
    std::atomic<BOOL> ran_{FALSE};

private:
    static DWORD ThreadProc(void *param);
    void Run(HANDLE wake, HANDLE stopped);
    void FreeHandles();

    const BOOL autoDelete_;
    std::atomic<HANDLE> wake_{nullptr};     // auto-reset, owned
    std::atomic<HANDLE> stopped_{nullptr};  // manual-reset, signalled when the body ends
    std::atomic<HANDLE> thread_{nullptr};
    std::atomic<DWORD> threadId_{0};
    std::atomic<BOOL> stop_{FALSE};
    std::atomic<BOOL> created_{FALSE};
    std::atomic<BOOL> resumed_{FALSE};
    std::atomic<BOOL> startFailed_{FALSE};
};
