// service_app.cpp - status reports, service main and control handler.
#include "service/service_app.h"

#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/window/window.h"
#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/module/module.h"
#include "platform/scm/scm_client.h"
#include "platform/scm/service_runtime.h"
#include "helpers/command_line_options.h"
#include "helpers/error_text.h"
#include "service/service_log.h"

#include <mutex>

namespace {

std::mutex g_instanceLock;
// The control manager's callbacks are static and carry no object, so they reach the application
// through this pointer, under g_instanceLock.
CWinServiceApp *g_instance = nullptr;  // reached by the two static callbacks
// status_ and checkPoint_ are written by the service main's thread and by the control handler's
// thread.
std::mutex g_statusLock;               // the status record is reported from two threads

CWinServiceApp *Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_instance;
}

}  // namespace

CWinServiceApp::CWinServiceApp()
{
    // Manual-reset and not signalled; ReportStopped sets it, and RunDispatcher and ServiceMain
    // wait on it.
    endEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_instance = this;
}

CWinServiceApp::~CWinServiceApp()
{
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        // This clears the pointer only when it still names this object, so a newer instance stays
        // registered when an older one is destroyed.
        if (g_instance == this)
            g_instance = nullptr;
    }
    if (endEvent_)
        CloseHandle(endEvent_);
}

void CWinServiceApp::SetServiceName(const char *name)
{
    serviceName_ = name ? name : "";
    // The display name follows the service name only until one is set; SetDisplayName later
    // replaces it.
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
    // The post-increment gives successive pending reports 0, 1, 2 and so on. Running and stopped
    // always report 0, and the counter is not reset.
    status_.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint_++;
    return SetServiceStatus(statusHandle_, &status_);
}

BOOL CWinServiceApp::ReportPending()
{
    // A desktop run has no status handle: every report is skipped and counts as success.
    if (!IsRunningAsService())
        return TRUE;
    // After a stop request a pending report is stop-pending with no wait hint; otherwise it is
    // start-pending with a 3000 ms hint.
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
    // Each verb does its work and returns FALSE; its outcome is kept in m_failed through NoteVerb.
    if (HasOption("install")) {
        NoteVerb(InstallFromCommandLine("-service"));
        return FALSE;
    }
    if (HasOption("reinstall")) {
        // A service that is not installed yet is simply installed.
        if (!RemoveService(true)) {
            m_failed = true;
            return FALSE;
        }
        NoteVerb(InstallFromCommandLine("-service"));
        return FALSE;
    }
    if (HasOption("remove")) {
        NoteVerb(RemoveService());
        return FALSE;
    }
    if (HasOption("start")) {
        NoteVerb(StartService());
        return FALSE;
    }
    if (HasOption("stop")) {
        NoteVerb(StopService());
        return FALSE;
    }
    if (HasOption("restart")) {
        // A service that is not running is simply started.
        if (!StopService(true)) {
            m_failed = true;
            return FALSE;
        }
        Sleep(1000);
        NoteVerb(StartService());
        return FALSE;
    }
    if (HasOption("service")) {
        // Only a failed connection to the control manager is marked failed here; any other
        // dispatcher failure was already logged by RunDispatcher.
        if (!RunDispatcher() && GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            SayFailed("-service is how the control manager starts the service; use -start (or no option for a "
                      "desktop run).");
            m_failed = true;
        }
        return FALSE;
    }
    // With no verb, this is a desktop run.
    return ServiceRun();
}

BOOL CWinServiceApp::RunDispatcher()
{
    // A single service entry, then the null entry that ends the table.
    SERVICE_TABLE_ENTRYA table[] = {{serviceName_.c_str(), WINAPI_ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        // Not started by the control manager (the verb typed by hand): end
        // now. Anything else is a service that could not run as one.
        DWORD error = GetLastError();
        if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            ServiceLogError("The service %s could not be served by the control manager [%lu].",
                            serviceName_.c_str(), static_cast<unsigned long>(error));
        // The error is restored after logging, so InitInstance tests the dispatcher's own error
        // even if ServiceLogError changed it.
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
    // A null instance, after the destructor ran, makes the callback do nothing.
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
    // Without a status handle nothing can report stopped, so the end event stays unsignalled and
    // the wait at the end runs its full 30000 ms.
    statusHandle_ = RegisterServiceCtrlHandlerA(serviceName_.c_str(), WINAPI_Handler);
    if (statusHandle_) {
        {
            std::lock_guard<std::mutex> guard(g_statusLock);
            // The type is written under the status lock, because the control handler may already
            // read status_ on another thread.
            status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        }
        m_serviceSpecificExitCode = 0;
        runningAsService_ = true;
        // If ServiceRun fails, the message loop is skipped and the stop is reported. Otherwise the
        // loop runs until GetMessageW gives 0 (quit) or -1 (error).
        if (ReportPending() && ServiceRun()) {
            ReportRunning();
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
        }
        // A stop request has already reported stopped through Handler, so it is not reported a
        // second time.
        if (!stopRequested_)
            ReportStopped();
    }
    // The wait holds the service main until the stopped report has set the end event, whether this
    // thread made that report or Handler did.
    WaitForSingleObject(endEvent_, 30000);
}

void CWinServiceApp::Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        // The flag is set first so that ReportPending reports stop-pending. The order is pending,
        // ServiceStop, then stopped, which also signals the end event.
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
    // Running and stopped keep their check point of 0; pending states step the counter like
    // SetStatus does.
    if (status_.dwCurrentState != SERVICE_RUNNING && status_.dwCurrentState != SERVICE_STOPPED)
        status_.dwCheckPoint = checkPoint_++;
    SetServiceStatus(statusHandle_, &status_);
}

/*
 * The verbs. Each says in one line what happened (SayDone) or why it failed
 * (SayFailed, with the system's text of the error). The waits follow what
 * the service reports, read every few milliseconds; every loop has an
 * overall limit, so a service that hangs in a pending state never keeps a
 * verb waiting for ever.
 */
namespace {

// That is two minutes per wait, polled every 20 ms, so at most about 6000 queries.
constexpr ULONGLONG kVerbLimitMs = 120000;
constexpr DWORD kPollMs = 20;

std::string ErrorText(DWORD error) { return velthlps::ErrorTextWithNumber(error); }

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
    // Open - 0, or the error of the manager or the service.
    DWORD Open(const std::string &name, DWORD access)
    {
        // The manager is always opened with full access; only the service is opened with the
        // verb's access. When the manager fails, service stays null and the manager's error is
        // returned.
        manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager)
            service = OpenServiceA(manager, name.c_str(), access);
        return service ? ERROR_SUCCESS : GetLastError();
    }
};

// WaitWhile - query the service while it reports `pending`; the last status.
SERVICE_STATUS WaitWhile(SC_HANDLE service, DWORD pending, SERVICE_STATUS status)
{
    ULONGLONG deadline = GetTickCount64() + kVerbLimitMs;
    // The loop stops when the state leaves `pending`, when the deadline passes, or when a query
    // fails; in that last case the last status read is returned.
    while (status.dwCurrentState == pending && GetTickCount64() < deadline) {
        Sleep(kPollMs);
        if (!QueryServiceStatus(service, &status))
            break;
    }
    return status;
}

// WaitForEnd - wait until no process runs as the service any more (it
// reported stopped, its last steps may still run).
void WaitForEnd(const std::string &name)
{
    ULONGLONG deadline = GetTickCount64() + kVerbLimitMs;
    // A process can outlive its stopped report, so this also waits, for up to two minutes, until
    // none runs.
    while (velt::scm::ServiceProcessAlive(name) && GetTickCount64() < deadline)
        Sleep(kPollMs);
}

const char *StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "starting";
    case SERVICE_STOP_PENDING:
        return "stopping";
    case SERVICE_RUNNING:
        return "running";
    default:
        return "in an unknown state";
    }
}

}  // namespace

void CWinServiceApp::NoteVerb(BOOL done)
{
    if (!done)
        m_failed = true;
}

BOOL CWinServiceApp::InstallFromCommandLine(const std::string &arguments)
{
    std::string account, password;
    bool haveAccount = OptionValue("account", account) && !account.empty();
    if (haveAccount && account.find('\\') == std::string::npos)
        account = ".\\" + account;  // a local account
    bool havePassword = OptionValue("password", password) && !password.empty();
    // An empty account or password counts as none. The service is interactive unless -nointeract
    // is given, and starts on demand with -manual.
    return InstallService(arguments, haveAccount ? account.c_str() : nullptr,
                          havePassword ? password.c_str() : nullptr, !HasOption("nointeract"), HasOption("manual"));
}

BOOL CWinServiceApp::InstallService(const std::string &arguments, const char *account, const char *password,
                                    BOOL interactive, BOOL manual)
{
    char path[512];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A return equal to the buffer size means the path was cut off. Values of 511 and above are
    // rejected too, so the path may hold at most 510 characters.
    if (n == 0 || n >= sizeof path - 1) {
        SayFailed("cannot install the service %s: the program's path cannot be read.", serviceName_.c_str());
        return FALSE;
    }
    // Quoting keeps a path with spaces as one program name, for example "C:\Program Files\x.exe"
    // -service.
    std::string commandLine = "\"" + std::string(path, n) + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        SayFailed("cannot install the service %s: the service control manager cannot be opened: %s",
                  serviceName_.c_str(), ErrorText(GetLastError()).c_str());
        return FALSE;
    }
    using velt::charset::Utf8ToUtf16;
    std::u16string name = Utf8ToUtf16(serviceName_), display = Utf8ToUtf16(displayName_);
    std::u16string wcommand = Utf8ToUtf16(commandLine);
    std::u16string waccount = account ? Utf8ToUtf16(account) : u"";
    std::u16string wpassword = password ? Utf8ToUtf16(password) : u"";
    // Dependencies are a list ended by an empty string; two zeros make an empty list.
    const char16_t noDependencies[2] = {0, 0};
    DWORD type = interactive ? (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS) : SERVICE_WIN32_OWN_PROCESS;
    SC_HANDLE service = CreateServiceW(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, type,
                                       manual ? SERVICE_DEMAND_START : SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       wcommand.c_str(), nullptr, nullptr, noDependencies,
                                       account ? waccount.c_str() : nullptr, password ? wpassword.c_str() : nullptr);
    // The error is kept before the handles are closed, because closing them can change the
    // thread's last error.
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (error == ERROR_SERVICE_EXISTS) {
        SayFailed("the service %s is already installed: %s", serviceName_.c_str(), ErrorText(error).c_str());
        return FALSE;
    }
    if (error != ERROR_SUCCESS) {
        SayFailed("cannot install the service %s: %s", serviceName_.c_str(), ErrorText(error).c_str());
        return FALSE;
    }
    SayDone("installed the service %s (start %s, account %s): %s", serviceName_.c_str(),
            manual ? "on demand" : "automatic", account ? account : "LocalSystem", commandLine.c_str());
    return TRUE;
}

BOOL CWinServiceApp::RemoveService(bool missingIsDone)
{
    ServiceHandles h;
    if (DWORD error = h.Open(serviceName_, SERVICE_ALL_ACCESS)) {
        if (error == ERROR_SERVICE_DOES_NOT_EXIST && missingIsDone)
            return TRUE;
        SayFailed("cannot remove the service %s: %s", serviceName_.c_str(), ErrorText(error).c_str());
        return FALSE;
    }
    SERVICE_STATUS status{};
    bool stopped = false;
    // ControlService fails for a service that is not running; such a service is deleted without
    // waiting.
    if (ControlService(h.service, SERVICE_CONTROL_STOP, &status)) {
        // Removed whether or not it stopped in time, as the control manager would.
        WaitWhile(h.service, SERVICE_STOP_PENDING, status);
        WaitForEnd(serviceName_);
        stopped = true;
    }
    if (!DeleteService(h.service)) {
        SayFailed("cannot remove the service %s: %s", serviceName_.c_str(), ErrorText(GetLastError()).c_str());
        return FALSE;
    }
    SayDone("%s the service %s.", stopped ? "stopped and removed" : "removed", serviceName_.c_str());
    return TRUE;
}

BOOL CWinServiceApp::StartService()
{
    ServiceHandles h;
    if (DWORD error = h.Open(serviceName_, SERVICE_START | SERVICE_QUERY_STATUS)) {
        SayFailed("cannot start the service %s: %s", serviceName_.c_str(), ErrorText(error).c_str());
        return FALSE;
    }
    if (!StartServiceA(h.service, 0, nullptr)) {
        SayFailed("cannot start the service %s: %s", serviceName_.c_str(), ErrorText(GetLastError()).c_str());
        return FALSE;
    }
    SERVICE_STATUS status{};
    // This first status is the starting point for WaitWhile; a start-pending service is then
    // polled until it leaves that state or the limit passes.
    if (!QueryServiceStatus(h.service, &status)) {
        SayFailed("the service %s was started but its state cannot be read: %s", serviceName_.c_str(),
                  ErrorText(GetLastError()).c_str());
        return FALSE;
    }
    status = WaitWhile(h.service, SERVICE_START_PENDING, status);
    if (status.dwCurrentState == SERVICE_RUNNING) {
        SayDone("started the service %s: it is running.", serviceName_.c_str());
        return TRUE;
    }
    // A service that stopped while starting shows its exit codes, so the cause can be found in its
    // log.
    if (status.dwCurrentState == SERVICE_STOPPED)
        SayFailed("the service %s did not start: it stopped with exit code %lu, service-specific code %lu (see "
                  "its log, logs/zqmta.csv).",
                  serviceName_.c_str(), static_cast<unsigned long>(status.dwWin32ExitCode),
                  static_cast<unsigned long>(status.dwServiceSpecificExitCode));
    else
        SayFailed("the service %s did not start: it is %s.", serviceName_.c_str(), StateName(status.dwCurrentState));
    return FALSE;
}

BOOL CWinServiceApp::StopService(bool notRunningIsDone)
{
    ServiceHandles h;
    if (DWORD error = h.Open(serviceName_, SERVICE_STOP | SERVICE_QUERY_STATUS)) {
        SayFailed("cannot stop the service %s: %s", serviceName_.c_str(), ErrorText(error).c_str());
        return FALSE;
    }
    SERVICE_STATUS status{};
    if (!ControlService(h.service, SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        // With notRunningIsDone (the -restart verb), a service that is not running counts as
        // stopped.
        if (error == ERROR_SERVICE_NOT_ACTIVE && notRunningIsDone)
            return TRUE;
        SayFailed("cannot stop the service %s: %s", serviceName_.c_str(), ErrorText(error).c_str());
        return FALSE;
    }
    status = WaitWhile(h.service, SERVICE_STOP_PENDING, status);
    // A service still stop-pending after the limit, or one whose query failed while pending, is
    // reported by its state name.
    if (status.dwCurrentState != SERVICE_STOPPED) {
        SayFailed("the service %s did not stop: it is %s.", serviceName_.c_str(), StateName(status.dwCurrentState));
        return FALSE;
    }
    SayDone("stopped the service %s.", serviceName_.c_str());
    return TRUE;
}
