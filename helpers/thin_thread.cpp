// thin_thread.cpp - the worker-thread base.
#include "helpers/thin_thread.h"

#include "helpers/hlp_c.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"

namespace {

// StartBlock - what the new thread gets: the object and its own references
// to the two events, so that nothing the owner does later (Close, a new
// Create) can make the thread signal a freed or foreign event.
struct StartBlock {
    CThinThread *self;
    HANDLE wake;
    HANDLE stopped;
};

void CloseIf(HANDLE h)
{
    if (h)
        CloseHandle(h);
}

}  // namespace

CThinThread::CThinThread(BOOL autoDelete) : autoDelete_(autoDelete) {}

CThinThread::~CThinThread() { Close(); }

BOOL CThinThread::IsStopRequested() { return stop_.load(); }

void CThinThread::WakeUp()
{
    if (HANDLE wake = wake_.load())
        SetEvent(wake);
}

BOOL CThinThread::StartWork() { return TRUE; }

void CThinThread::EndWork() {}

void CThinThread::InterruptWaits() {}

// FreeHandles - close the events and the thread handle, when there are any.
void CThinThread::FreeHandles()
{
    CloseIf(wake_.exchange(nullptr));
    CloseIf(stopped_.exchange(nullptr));
    CloseIf(thread_.exchange(nullptr));
}

BOOL CThinThread::Create(size_t stackSize, void *security, LONG intervalMs)
{
    /*
     * Sanity checks. Handles left by a thread that was stopped but not
     * closed are freed first, so a new Create never leaks them.
     */
    if (created_.load())
        return FALSE;
    FreeHandles();

    /*
     * The events, then the thread, suspended.
     */
    HANDLE stopped = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!stopped)
        return FALSE;
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake) {
        CloseHandle(stopped);
        return FALSE;
    }
    created_ = FALSE;
    stop_ = FALSE;
    startFailed_ = FALSE;
    resumed_ = FALSE;
    interval = intervalMs;
    ResetEvent(stopped);
    auto *block = new StartBlock{this, DuplicateHandleRef(wake), DuplicateHandleRef(stopped)};
    DWORD tid = 0;
    HANDLE thread = CreateThread(security, stackSize, ThreadProc, block, CREATE_SUSPENDED, &tid);
    if (!thread) {
        CloseHandle(block->wake);
        CloseHandle(block->stopped);
        delete block;
        CloseHandle(wake);
        CloseHandle(stopped);
        return FALSE;
    }
    wake_ = wake;
    stopped_ = stopped;
    threadId_ = tid;
    thread_ = thread;
    created_ = TRUE;
    return TRUE;
}

void CThinThread::Resume()
{
    if (!created_.load())
        return;
    HANDLE thread = thread_.load();
    if (thread && !resumed_.exchange(TRUE))
        ResumeThread(thread);
}

DWORD CThinThread::ThreadProc(void *param)
{
    StartBlock *block = static_cast<StartBlock *>(param);
    StartBlock mine = *block;
    delete block;
    mine.self->Run(mine.wake, mine.stopped);
    return 0;
}

// Run - the thread body. `wake` and `stopped` are the thread's own
// references to the events; it closes them at the end.
void CThinThread::Run(HANDLE wake, HANDLE stopped)
{
    /*
     * A stop before the first run ends the thread at once: neither
     * StartWork nor EndWork runs.
     */
    if (!stop_.load()) {
        if (!StartWork())
            startFailed_ = TRUE;

        /*
         * The loop: a pass, then a wait for the one-shot wait or the
         * interval. A wake (or a stop, which wakes) ends the wait early;
         * the auto-reset event makes several wakes during a pass count once.
         */
        while (!stop_.load()) {
            if (!startFailed_.load() && !stop_.load())
                DoWork();
            ran_ = TRUE;
            LONG wait = oneShotWait.exchange(-1);
            if (wait < 0)
                wait = interval.load();
            WaitForSingleObject(wake, wait < 0 ? INFINITE : static_cast<DWORD>(wait));
        }
        EndWork();
    }

    /*
     * The end. The created flag is cleared before the stopped event rises,
     * so an owner that sees the thread stopped may create it again at once.
     * Nothing touches the object after the event, except the deletion that
     * auto-delete asks for.
     */
    const BOOL autoDelete = autoDelete_;
    created_ = FALSE;
    SetEvent(stopped);
    if (autoDelete)
        delete this;
    CloseHandle(wake);
    CloseHandle(stopped);
}

void CThinThread::Stop(BOOL wait)
{
    if (!created_.load())
        return;

    /*
     * Take what is needed before the stop flag is set: an auto-delete object
     * may be gone as soon as the worker sees the flag.
     */
    const BOOL autoDelete = autoDelete_;
    HANDLE thread = DuplicateHandleRef(thread_.load());
    HANDLE wakeRef = DuplicateHandleRef(wake_.load());
    const bool ownThread = threadId_.load() == GetCurrentThreadId();
    const bool neverResumed = !resumed_.exchange(TRUE);

    stop_ = TRUE;
    if (neverResumed && thread)
        ResumeThread(thread);
    if (autoDelete) {
        if (wakeRef)
            SetEvent(wakeRef);
    } else {
        InterruptWaits();
        WakeUp();
    }
    CloseIf(wakeRef);
    CloseIf(thread);
    if (wait && !autoDelete && !ownThread)
        WaitForStop();
}

BOOL CThinThread::IsFinished()
{
    HANDLE thread = thread_.load();
    if (!thread)
        return TRUE;
    return WaitForSingleObject(thread, 50) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void CThinThread::WaitForStop()
{
    if (!thread_.load() || threadId_.load() == GetCurrentThreadId())
        return;
    while (!IsFinished())
        velthlps::hlp_c::waitwithmessages(20);
}

void CThinThread::Close()
{
    /*
     * On the worker's own thread the thread cannot be waited for, so it is
     * only asked to stop; the owner's Close (or a new Create) frees it later.
     * Resetting the flags here would clear the stop and keep it running.
     */
    if (created_.load() && threadId_.load() == GetCurrentThreadId()) {
        Stop(FALSE);
        return;
    }
    Stop(TRUE);
    FreeHandles();
    threadId_ = 0;
    created_ = FALSE;
    stop_ = FALSE;
    startFailed_ = FALSE;
    resumed_ = FALSE;
    interval = -1;
    oneShotWait = -1;
}
