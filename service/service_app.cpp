// service_app.cpp - status reports, service main and control handler.
#include "service/service_app.h"

#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/window/window.h"
#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/module/module.h"
#include "platform/scm/scm_client.h"
#include "helpers/command_line_options.h"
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

bool CWinServiceApp::HasOption(const char *name) const
{
    return velthlps::FindCommandLineOptionA(commandLine_.c_str(), name, false);
}

bool CWinServiceApp::OptionValue(const char *name, std::string &value) const
{
    char buf[1024];
    value.clear();
    if (!velthlps::GetCommandLineOptionValueA(commandLine_.c_str(), name, buf, sizeof buf, false))
        return false;
    value = buf;
    return true;
}

BOOL CWinServiceApp::InitInstance()
{
    if (HasOption("install")) {
        InstallFromCommandLine("-service");
        return FALSE;
    }
    if (HasOption("reinstall")) {
        RemoveService();
        InstallFromCommandLine("-service");
        return FALSE;
    }
    if (HasOption("remove")) {
        RemoveService();
        return FALSE;
    }
    if (HasOption("start")) {
        StartService();
        return FALSE;
    }
    if (HasOption("stop")) {
        StopService();
        return FALSE;
    }
    if (HasOption("restart")) {
        StopService();
        Sleep(1000);
        StartService();
        return FALSE;
    }
    if (HasOption("service")) {
        RunDispatcher();
        return FALSE;
    }
    return ServiceRun();
}

BOOL CWinServiceApp::RunDispatcher()
{
    SERVICE_TABLE_ENTRYA table[] = {{serviceName_.c_str(), WINAPI_ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        // Not started by the control manager (the verb typed by hand): end
        // now. Anything else is a service that could not run as one.
        DWORD error = GetLastError();
        if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            ServiceLogError("The service %s could not be served by the control manager [%lu].",
                            serviceName_.c_str(), static_cast<unsigned long>(error));
        SetLastError(error);
        return FALSE;
    }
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

/*
 * The verbs. The waits follow what the service reports; every loop has an
 * overall limit, so a service that hangs in a pending state never keeps a
 * verb waiting for ever.
 */
namespace {

constexpr ULONGLONG kVerbLimitMs = 120000;

// ServiceHandles - the manager and one service, closed at the end of a verb.
struct ServiceHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~ServiceHandles()
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
    bool Open(const std::string &name, DWORD access, const char *verb)
    {
        manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager)
            service = OpenServiceA(manager, name.c_str(), access);
        if (!service)
            ServiceLogError("%s: service '%s' cannot be opened [%lu].", verb, name.c_str(),
                            static_cast<unsigned long>(GetLastError()));
        return service != nullptr;
    }
};

// WaitWhile - query the service while it reports `pending`, sleeping for
// its wait hint (at least 50 ms) between the queries.
void WaitWhile(SC_HANDLE service, DWORD pending, SERVICE_STATUS status)
{
    ULONGLONG deadline = GetTickCount64() + kVerbLimitMs;
    while (status.dwCurrentState == pending && GetTickCount64() < deadline) {
        DWORD hint = status.dwWaitHint < 50 ? 50 : status.dwWaitHint;
        Sleep(hint > 10000 ? 10000 : hint);
        if (!QueryServiceStatus(service, &status))
            return;
    }
}

}  // namespace

void CWinServiceApp::InstallFromCommandLine(const std::string &arguments)
{
    std::string account, password;
    bool haveAccount = OptionValue("account", account) && !account.empty();
    if (haveAccount && account.find('\\') == std::string::npos)
        account = ".\\" + account;  // a local account
    bool havePassword = OptionValue("password", password) && !password.empty();
    InstallService(arguments, haveAccount ? account.c_str() : nullptr, havePassword ? password.c_str() : nullptr,
                   !HasOption("nointeract"), HasOption("manual"));
}

void CWinServiceApp::InstallService(const std::string &arguments, const char *account, const char *password,
                                    BOOL interactive, BOOL manual)
{
    char path[512];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path - 1) {
        ServiceLogError("InstallService: the program's path cannot be read.");
        return;
    }
    std::string commandLine = "\"" + std::string(path, n) + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        ServiceLogError("InstallService: the service control manager cannot be opened [%lu].",
                        static_cast<unsigned long>(GetLastError()));
        return;
    }
    using velt::charset::Utf8ToUtf16;
    std::u16string name = Utf8ToUtf16(serviceName_), display = Utf8ToUtf16(displayName_);
    std::u16string wcommand = Utf8ToUtf16(commandLine);
    std::u16string waccount = account ? Utf8ToUtf16(account) : u"";
    std::u16string wpassword = password ? Utf8ToUtf16(password) : u"";
    const char16_t noDependencies[2] = {0, 0};
    DWORD type = interactive ? (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS) : SERVICE_WIN32_OWN_PROCESS;
    SC_HANDLE service = CreateServiceW(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, type,
                                       manual ? SERVICE_DEMAND_START : SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       wcommand.c_str(), nullptr, nullptr, noDependencies,
                                       account ? waccount.c_str() : nullptr, password ? wpassword.c_str() : nullptr);
    if (service) {
        ServiceLogInfo("InstallService: service '%s' installed.", serviceName_.c_str());
        CloseServiceHandle(service);
    } else {
        ServiceLogError("InstallService: service '%s' not installed [%lu].", serviceName_.c_str(),
                        static_cast<unsigned long>(GetLastError()));
    }
    CloseServiceHandle(manager);
}

void CWinServiceApp::RemoveService()
{
    ServiceHandles h;
    if (!h.Open(serviceName_, SERVICE_ALL_ACCESS, "RemoveService"))
        return;
    SERVICE_STATUS status{};
    if (ControlService(h.service, SERVICE_CONTROL_STOP, &status)) {
        Sleep(1000);
        if (QueryServiceStatus(h.service, &status))
            WaitWhile(h.service, SERVICE_STOP_PENDING, status);
    }
    if (!DeleteService(h.service))
        ServiceLogError("RemoveService: service '%s' not deleted [%lu].", serviceName_.c_str(),
                        static_cast<unsigned long>(GetLastError()));
}

void CWinServiceApp::StartService()
{
    ServiceHandles h;
    if (!h.Open(serviceName_, SERVICE_START | SERVICE_QUERY_STATUS, "StartService"))
        return;
    if (!StartServiceA(h.service, 0, nullptr)) {
        ServiceLogError("StartService: service '%s' not started [%lu].", serviceName_.c_str(),
                        static_cast<unsigned long>(GetLastError()));
        return;
    }
    SERVICE_STATUS status{};
    if (QueryServiceStatus(h.service, &status))
        WaitWhile(h.service, SERVICE_START_PENDING, status);
}

void CWinServiceApp::StopService()
{
    ServiceHandles h;
    if (!h.Open(serviceName_, SERVICE_STOP | SERVICE_QUERY_STATUS, "StopService"))
        return;
    SERVICE_STATUS status{};
    if (ControlService(h.service, SERVICE_CONTROL_STOP, &status))
        WaitWhile(h.service, SERVICE_STOP_PENDING, status);
}
