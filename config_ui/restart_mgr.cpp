// restart_mgr.cpp - stopping and starting the server's services.
#include "config_ui/restart_mgr.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/ui/ui_loop.h"
#include "platform/unicode/utf8.h"
#include "service/service_log.h"

CRestartMgr::CRestartMgr(const ServiceRestartTiming &timing) : timing_(timing)
{
    // Missing hooks fall back to the tick counter and a wait that keeps UI messages flowing, so
    // the windows stay alive during a pass.
    if (!timing_.now)
        timing_.now = [] { return GetTickCount64(); };
    if (!timing_.sleep)
        timing_.sleep = [](DWORD ms) { UiWaitWithMessages(0, nullptr, ms); };
}

CRestartMgr::~CRestartMgr()
{
    CloseSCM();
}

void CRestartMgr::AddService(const std::string &name)
{
    services_.push_back(name);
}

BOOL CRestartMgr::OpenSCM()
{
    // An earlier handle is closed first, so calling again does not leak it.
    CloseSCM();
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    return scm_ ? TRUE : FALSE;
}

void CRestartMgr::CloseSCM()
{
    if (scm_)
        CloseServiceHandle(scm_);
    scm_ = nullptr;
}

// Needs OpenSCM first; names that cannot be resolved, including any longer than the buffer, are
// skipped. Results are appended to what `names` already holds.
BOOL CRestartMgr::GetDisplayNames(std::vector<std::string> &names)
{
    for (const std::string &name : services_) {
        char16_t buffer[1024] = {};
        DWORD cch = 1024;
        if (GetServiceDisplayNameW(scm_, velt::charset::Utf8ToUtf16(name).c_str(), buffer, &cch))
            names.push_back(velt::charset::Utf16ToUtf8(buffer));
    }
    return TRUE;
}

BOOL CRestartMgr::StopAll()
{
    // Stops at the first failure; later services are not touched and earlier ones stay stopped.
    for (const std::string &name : services_)
        if (!StopService(name))
            return FALSE;
    return TRUE;
}

BOOL CRestartMgr::StartAll()
{
    for (const std::string &name : services_)
        if (!StartService(name))
            return FALSE;
    return TRUE;
}

SC_HANDLE CRestartMgr::OpenFor(const std::string &name, DWORD access, bool &missing)
{
    SC_HANDLE service = OpenServiceW(scm_, velt::charset::Utf8ToUtf16(name).c_str(), access);
    // GetLastError is read right after OpenServiceW, before any logging runs.
    missing = !service && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    if (missing)
        ServiceLogInfo("Restart: the service '%s' is not installed; skipped.", name.c_str());
    else if (!service)
        ServiceLogError("Restart: the service '%s' could not be opened (error %lu).", name.c_str(),
                        static_cast<unsigned long>(GetLastError()));
    return service;
}

bool CRestartMgr::WaitForState(SC_HANDLE service, DWORD state)
{
    ULONGLONG started = timing_.now();
    SERVICE_STATUS status{};
    while (true) {
        if (!QueryServiceStatus(service, &status))
            return false;
        // Timing out returns true, as reaching the state does. With the default 30000 ms limit and
        // 200 ms pauses, that is about 150 polls.
        if (status.dwCurrentState == state || timing_.now() - started >= timing_.waitLimitMs)
            return true;
        timing_.sleep(kPollMs);
    }
}

BOOL CRestartMgr::StopService(const std::string &name)
{
    bool missing = false;
    SC_HANDLE service = OpenFor(name, SERVICE_STOP | SERVICE_QUERY_STATUS, missing);
    if (!service)
        return missing ? TRUE : FALSE;
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);  // a stopped service refuses; the wait decides
    bool read = WaitForState(service, SERVICE_STOPPED);
    if (!read)
        ServiceLogError("Restart: the status of the service '%s' could not be read.", name.c_str());
    CloseServiceHandle(service);
    return read ? TRUE : FALSE;
}

BOOL CRestartMgr::StartService(const std::string &name)
{
    bool missing = false;
    SC_HANDLE service = OpenFor(name, SERVICE_START | SERVICE_QUERY_STATUS, missing);
    if (!service)
        return missing ? TRUE : FALSE;
    SERVICE_STATUS status{};
    BOOL result = FALSE;
    // Only a service still stopping is waited for first; a stopped or running one goes straight to
    // StartServiceW.
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING &&
        !WaitForState(service, SERVICE_STOPPED)) {
        ServiceLogError("Restart: the status of the service '%s' could not be read.", name.c_str());
    } else if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        ServiceLogError("Restart: the service '%s' could not be started (error %lu).", name.c_str(),
                        static_cast<unsigned long>(GetLastError()));
    } else if (!WaitForState(service, SERVICE_RUNNING)) {
        ServiceLogError("Restart: the status of the service '%s' could not be read.", name.c_str());
    } else {
        result = TRUE;
    }
    // The handle is closed on every path.
    CloseServiceHandle(service);
    return result;
}
