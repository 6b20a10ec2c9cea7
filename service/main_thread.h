// main_thread.h - CMainThread, the supervisor among the worker threads.
//
// Once a second (one DoWork pass) it saves the status file "mtastat.txt",
// every fifth pass it counts the job files waiting in the incoming folder
// and in the outgoing folder (with its "pending" folder) for the status
// list, and it looks for three marker files in the program's folder, each
// tested for existence only:
//   "qlxmta.outproc" - deleted, then the download thread is woken;
//   "qlxmta.inproc"  - deleted, then the upload thread is woken;
//   "qlxmta.rst"     - restart: a service starts the program again as
//                      '"<program>" /restart' (the new process stops and
//                      starts the service); a desktop run stops and
//                      restarts its download, upload and SMS threads on a
//                      restart thread, after a pause of 5000 ms.
// Its StartWork reports the telemetry data, makes sure the "unprocessed"
// folder of the incoming folder exists (else the thread stays idle after
// message 3078 in the status log) and starts the other workers through the
// application (GetRunningApp).
//
// Restarts never overlap: a desktop restart is started only when none runs
// (the test and the start happen under the restart lock), and a service
// restart only when the process started by the last one has ended; a
// marker that comes meanwhile is deleted and ignored. The restart thread is
// joined: JoinRestart (called by the shutdown, and by the destructor)
// cuts its pause short and waits for it, so no restart outlives the
// application; a restart cut short does not start the workers again.
#pragma once

#include "helpers/thin_thread.h"
#include "service/app_components.h"

#include <atomic>
#include <mutex>
#include <string>

class CMtaConfig;
class ILintrelApp;
class SystemCalls;
namespace velthlps {
class hlp_c_ex;
}
class IStatusInterface;

class CMainThread : public CThinThread {
public:
    // CMainThread - the objects are not owned and outlive the thread.
    CMainThread(CMtaConfig *config, IUtilities *utilities, IStatusInterface *status);
    ~CMainThread() override;

    BOOL StartWork() override;
    void DoWork() override;
    void EndWork() override;
    virtual ILintrelApp *GetApp();

    // CheckRestartMarker - see main_thread.cpp; FALSE when a restart or a
    // start of the workers failed.
    BOOL CheckRestartMarker(BOOL starting, BOOL check);
    // CheckMarkerFiles - the wake markers. Always TRUE.
    BOOL CheckMarkerFiles();
    // RestartThreadProc - the desktop restart's thread (parameter: this).
    static DWORD RestartThreadProc(void *self);

    // JoinRestart - end the pause of a running desktop restart (it then
    // does not start the workers again) and wait for its thread.
    void JoinRestart();
    // IsRestartRunning - is a desktop restart in progress?
    bool IsRestartRunning();

    // The last counts shown (0 between the counting passes).
    DWORD LastIncomingCount() const { return lastIncoming_.load(); }
    DWORD LastOutgoingCount() const { return lastOutgoing_.load(); }

    // restartPauseMs - the pause of a desktop restart between stopping and
    // starting the workers (tests shorten it).
    std::atomic<DWORD> restartPauseMs{5000};

private:
    BOOL StartSequence();
    BOOL RestartServiceProcess();
    BOOL StartRestartThread();
    DWORD CountJobFiles(const std::string &pattern, DWORD runningCount);

    CMtaConfig *config_;
    IUtilities *utilities_;
    IStatusInterface *status_;
    SystemCalls *sys_;                      // deletions, processes, threads, handles, sleeps
    velthlps::hlp_c_ex *hlp_;               // existence tests, folder creation
    DWORD tick_ = 0;                        // 0..59, main thread only
    std::atomic<DWORD> lastIncoming_{0};
    std::atomic<DWORD> lastOutgoing_{0};

    std::mutex restartLock_;                // the restart lock
    bool restartInProgress_ = false;        // under restartLock_
    HANDLE restartThread_ = nullptr;        // under restartLock_; joined by JoinRestart
    HANDLE restartCancel_ = nullptr;        // manual-reset: cuts the pause short
    HANDLE restartProcess_ = nullptr;       // under restartLock_: the last "/restart" process
};
