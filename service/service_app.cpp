// service_app.cpp - status reports, service main and control handler.
#include "service/service_app.h"

#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/window/window.h"
#include "service/command_line.h"
#include "service/service_log.h"

#include <mutex>

namespace {

std::mutex g_instanceLock;
CWinServiceApp *g_instance = nullptr;  // reached by the two static callbacks
std::mutex g_statusLock;               // the status record is reported from two threads

CWinServiceApp *Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_instance;
}

}  // namespace

CWinServiceApp::CWinServiceApp()
{
    endEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_instance = this;
}

CWinServiceApp::~CWinServiceApp()
{
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        if (g_instance == this)
            g_instance = nullptr;
    }
    if (endEvent_)
        CloseHandle(endEvent_);
}

void CWinServiceApp::SetServiceName(const char *name)
{
    serviceName_ = name ? name : "";
    if (displayName_.empty())
        displayName_ = serviceName_;
}

void CWinServiceApp::SetDisplayName(const char *name) { displayName_ = name ? name : ""; }

// SetStatus - controls accepted: stop, except while start-pending; check
// point 0 for running and stopped, else the counter, which then grows.
BOOL CWinServiceApp::SetStatus(DWORD state, DWORD win32ExitCode, DWORD waitHint)
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    status_.dwCurrentState = state;
    status_.dwControlsAccepted = state == SERVICE_START_PENDING ? 0u : static_cast<DWORD>(SERVICE_ACCEPT_STOP);
    status_.dwWin32ExitCode = win32ExitCode;
    status_.dwWaitHint = waitHint;
    status_.dwServiceSpecificExitCode = m_serviceSpecificExitCode.load();
    status_.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint_++;
    return SetServiceStatus(statusHandle_, &status_);
}

BOOL CWinServiceApp::ReportPending()
{
    if (!IsRunningAsService())
        return TRUE;
    if (stopRequested_)
        return SetStatus(SERVICE_STOP_PENDING, 0, 0);
    return SetStatus(SERVICE_START_PENDING, 0, 3000);
}

BOOL CWinServiceApp::ReportRunning()
{
    if (!IsRunningAsService())
        return TRUE;
    return SetStatus(SERVICE_RUNNING, 0, 0);
}

// ReportStopped - the end event is signalled even when the report fails:
// nothing else would ever signal it, and the host must end.
BOOL CWinServiceApp::ReportStopped()
{
    if (!IsRunningAsService())
        return TRUE;
    BOOL ok = SetStatus(SERVICE_STOPPED, m_win32ExitCode.load(), 0);
    SetEvent(endEvent_);
    return ok;
}

BOOL CWinServiceApp::InitInstance()
{
    const std::string &line = commandLine_;
    for (const char *verb : {"install", "reinstall", "remove", "start", "stop", "restart"}) {
        if (FindOption(line, verb)) {
            ServiceLogError("InitInstance: the verb '%s' is not available yet.", verb);
            return FALSE;
        }
    }
    if (FindOption(line, "service")) {
        RunDispatcher();
        return FALSE;
    }
    return ServiceRun();
}

BOOL CWinServiceApp::RunDispatcher()
{
    SERVICE_TABLE_ENTRYA table[] = {{serviceName_.c_str(), WINAPI_ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table))
        return FALSE;  // not started by the control manager: end now
    // The dispatcher returns after the service main did; the end event is set
    // by then unless the body never ran, so this wait is short and bounded.
    WaitForSingleObject(endEvent_, 30000);
    return TRUE;
}

void CWinServiceApp::WINAPI_ServiceMain(DWORD, char **)
{
    if (CWinServiceApp *app = Instance())
        app->ServiceMain();
}

void CWinServiceApp::WINAPI_Handler(DWORD control)
{
    if (CWinServiceApp *app = Instance())
        app->Handler(control);
}

void CWinServiceApp::ServiceMain()
{
    statusHandle_ = RegisterServiceCtrlHandlerA(serviceName_.c_str(), WINAPI_Handler);
    if (statusHandle_) {
        {
            std::lock_guard<std::mutex> guard(g_statusLock);
            status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        }
        m_serviceSpecificExitCode = 0;
        runningAsService_ = true;
        if (ReportPending() && ServiceRun()) {
            ReportRunning();
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
        }
        if (!stopRequested_)
            ReportStopped();
    }
    WaitForSingleObject(endEvent_, 30000);
}

void CWinServiceApp::Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        stopRequested_ = true;
        ReportPending();
        ServiceStop();
        ReportStopped();
        return;
    }
    std::lock_guard<std::mutex> guard(g_statusLock);
    // Any other control re-reports the state; pending states count it as a check point.
    status_.dwWin32ExitCode = 0;
    status_.dwWaitHint = 0;
    if (status_.dwCurrentState != SERVICE_RUNNING && status_.dwCurrentState != SERVICE_STOPPED)
        status_.dwCheckPoint = checkPoint_++;
    SetServiceStatus(statusHandle_, &status_);
}
