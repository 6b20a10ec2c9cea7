// lintrel_app_shutdown.cpp - the one shutdown routine: stop every thread, delete
// the status file, end the status window (see lintrel_app.h).
#include "service/lintrel_app.h"

#include "helpers/hlp_c.h"
#include "helpers/system_calls.h"
#include "platform/core/paths.h"
#include "platform/kernel/wait.h"
#include "service/service_log.h"

namespace {

constexpr UINT kMsgStopping = 2056;

void Pause()
{
    Sleep(10);
    Sleep(0);
}

}  // namespace

void CLintrelApp::ServiceStop()
{
    ServiceLogInfo("ServiceStop _ in");
    OnFileExit();
    ServiceLogInfo("ServiceStop _ out");
}

/*
 * CLintrelApp::OnFileExit - the one shutdown routine: stop every thread,
 * delete the status file, end the status window and wait until it is gone.
 */
void CLintrelApp::OnFileExit()
{
    if (exiting_.exchange(true))
        return;  // runs once, whoever asks first
    try {
        ServiceLogInfo("OnFileExit _ in.");
        m_status.SetRowMessage(kRowMtaStatus, kMsgStopping);
        ServiceLogInfo("OnFileExit _ Shutting down.");
        StopAllThreads();

        ServiceLogInfo("OnFileExit _ Deleting MTA status monitor file.");
        std::string statusFile = velt::platform::ProgramFolder() + "/mtastat.txt";
        SystemCalls *sys = GetSystemCalls();
        if (sys->GetFileAttributesA(statusFile.c_str()) != INVALID_FILE_ATTRIBUTES)
            sys->DeleteFileA(statusFile.c_str());

        ServiceLogInfo("OnFileExit _ Looking for main window.");
        std::shared_ptr<CLintrelDlg> window = GetStatusWindow();
        if (window && window->IsWindow()) {
            ServiceLogInfo("OnFileExit _ Ending main window.");
            window->EndDialog(1);
        }
        ServiceLogInfo("OnFileExit _ Waiting 100ms.");
        velthlps::hlp_c::waitwithmessages(100);
        ServiceLogInfo("OnFileExit _ Looking for main window (2).");
        if (window && window->IsWindow()) {
            ServiceLogInfo("OnFileExit _ Destroying main window.");
            window->DestroyWindow();  // on the window's own thread; else its loop does it
        }
        ServiceLogInfo("OnFileExit _ Waiting for main window to close.");
        while (window && window->IsWindow())
            velthlps::hlp_c::waitwithmessages(100);
        ServiceLogInfo("OnFileExit _ Waiting 100ms.");
        velthlps::hlp_c::waitwithmessages(100);
    } catch (...) {
        ServiceLogError("OnFileExit _ generated an exception");
    }
    ServiceLogInfo("OnFileExit _ out.");
}

/*
 * CLintrelApp::StopAllThreads - no worker starts any more and a running
 * restart is cut short and joined; then every worker is asked to stop, and
 * then each is waited for, in the same order.
 */
void CLintrelApp::StopAllThreads()
{
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        shuttingDown_ = true;
    }
    m_mainThread.JoinRestart();

    ServiceLogInfo("Stopping download thread.");
    m_downloadThread->Stop(FALSE);
    Pause();
    ServiceLogInfo("Stopping upload thread.");
    m_uploadThread->Stop(FALSE);
    Pause();
    ServiceLogInfo("Stopping SMS thread.");
    m_smsThread->Stop(FALSE);
    Pause();
    ServiceLogInfo("Stopping main thread thread.");
    m_mainThread.Stop(FALSE);
    Pause();

    ServiceLogInfo("Service stop pending.");
    ReportPending();

    ServiceLogInfo("Waiting on download thread.");
    m_downloadThread->WaitForStop();
    Pause();
    ServiceLogInfo("Waiting on upload thread.");
    m_uploadThread->WaitForStop();
    Pause();
    ServiceLogInfo("Waiting on SMS thread.");
    m_smsThread->WaitForStop();
    Pause();
    ServiceLogInfo("Waiting on main thread thread.");
    m_mainThread.WaitForStop();
    Pause();
    ServiceLogInfo("All threads stopped.");
    ReleaseDbSession();
    ServiceLogInfo("DB freed.");
}
