// archive_service_restart.cpp - stop and start of the archiving service
// with the progress dialog.
#include "config_ui/archive_service_restart.h"

#include "config_ui/page_checks.h"
#include "config_ui/progress_dlg.h"
#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/scm/scm_client.h"
#include "platform/ui/ui_loop.h"
#include "service/service_log.h"

#include <algorithm>

namespace {

constexpr UINT kCaption = 108;
constexpr UINT kStarting = 57356;
constexpr UINT kStopping = 57357;
constexpr UINT kFailed = 57358;
constexpr UINT kRestarted = 57359;

/*
 * Restart - one run: the dialog, the handles and the clock.
 */
class Restart {
public:
    // An empty clock or sleep defaults to GetTickCount64 and to UiWaitWithMessages, so callers may
    // pass only the limits. The progress dialog is created before Run.
    Restart(CDialog *owner, const std::string &service, const ServiceRestartTiming &timing)
        : service_(service), timing_(timing), dialog_(kCaption)
    {
        if (!timing_.now)
            timing_.now = [] { return GetTickCount64(); };
        if (!timing_.sleep)
            timing_.sleep = [](DWORD ms) { UiWaitWithMessages(0, nullptr, ms); };
        dialog_.Create(owner);
    }
    // CloseHandles nulls what it closes, so calling it again here after Finish closes nothing
    // twice.
    ~Restart()
    {
        CloseHandles();
        dialog_.Destroy();
    }

    ServiceRestartResult Run();

private:
    bool Open();
    void Stop();
    bool Start();
    // WaitWhile - wait while the service is `pending`; false with error_
    // set when a query failed or the limit passed.
    bool WaitWhile(DWORD pending, SERVICE_STATUS &status);
    ServiceRestartResult Finish(bool restarted);
    void Fail(const char *what, DWORD error);
    void CloseHandles();

    std::string service_;
    ServiceRestartTiming timing_;
    CProgressDlg dialog_;
    SC_HANDLE manager_ = nullptr, handle_ = nullptr;
    DWORD error_ = 0;
};

ServiceRestartResult Restart::Run()
{
    // Progress goes 10 while opening, 20, 30 once a stop is accepted, 50, 60 after the start
    // request, 80, 90, and 100 in Finish.
    dialog_.SetStatus(UiLoadString(kStopping));
    dialog_.HidePercent();
    dialog_.SetPos(10);
    if (!Open())
        return Finish(false);
    dialog_.SetPos(20);
    Stop();
    dialog_.SetPos(50);
    // This pause between stop and start is taken even when the stop was refused or timed out.
    timing_.sleep(timing_.pauseMs);
    dialog_.SetStatus(UiLoadString(kStarting));
    bool started = Start();
    // Only the service handle is closed here; Finish closes the manager.
    CloseServiceHandle(handle_);
    handle_ = nullptr;
    dialog_.SetPos(90);
    return Finish(started);
}

bool Restart::Open()
{
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager_) {
        Fail("the service control manager could not be opened", GetLastError());
        return false;
    }
    handle_ = OpenServiceA(manager_, service_.c_str(), SERVICE_ALL_ACCESS);
    if (!handle_) {
        Fail("the service could not be opened", GetLastError());
        return false;
    }
    return true;
}

/*
 * Stop - a refused stop (the service was not running) is no failure: the
 * start follows. A stop that does not finish in time is logged; the start
 * then reports what the service says.
 */
void Restart::Stop()
{
    SERVICE_STATUS status{};
    if (!ControlService(handle_, SERVICE_CONTROL_STOP, &status))
        return;
    dialog_.SetPos(30);
    if (!WaitWhile(SERVICE_STOP_PENDING, status))
        ServiceLogError("Archiving restart: the service '%s' did not stop (error %lu).", service_.c_str(),
                        static_cast<unsigned long>(error_));
}

bool Restart::Start()
{
    if (!StartServiceA(handle_, 0, nullptr)) {
        Fail("the service could not be started", GetLastError());
        return false;
    }
    dialog_.SetPos(60);
    SERVICE_STATUS status{};
    // When this is false, error_ already holds the failed query's error or
    // ERROR_SERVICE_REQUEST_TIMEOUT, which Fail then logs and keeps.
    bool settled = WaitWhile(SERVICE_START_PENDING, status);
    dialog_.SetPos(80);
    if (!settled) {
        Fail("the service did not report running", error_);
        return false;
    }
    // Once it is no longer start-pending, any state but running is a failure. Its exit code is
    // reported, or ERROR_SERVICE_NOT_ACTIVE when that code is 0.
    if (status.dwCurrentState != SERVICE_RUNNING) {
        Fail("the service stopped again", status.dwWin32ExitCode ? status.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    return true;
}

bool Restart::WaitWhile(DWORD pending, SERVICE_STATUS &status)
{
    // The limit counts from the first query. Each sleep is cut to the time left, so the wait ends
    // near waitLimitMs at most.
    ULONGLONG started = timing_.now();
    while (true) {
        if (!QueryServiceStatus(handle_, &status)) {
            error_ = GetLastError();
            return false;
        }
        if (status.dwCurrentState != pending)
            return true;
        ULONGLONG waited = timing_.now() - started;
        // The check follows a query, so even a limit of 0 makes one query before the timeout.
        if (waited >= timing_.waitLimitMs) {
            error_ = ERROR_SERVICE_REQUEST_TIMEOUT;
            return false;
        }
        ULONGLONG left = timing_.waitLimitMs - waited;
        // The service's wait hint is clamped to kMinPollMs..kMaxPollMs, then cut to the time left.
        // With 29500 of 30000 ms waited and a clamped hint of 1000, the sleep is 500 ms.
        DWORD hint = std::clamp<DWORD>(status.dwWaitHint, ServiceRestartTiming::kMinPollMs,
                                       ServiceRestartTiming::kMaxPollMs);
        timing_.sleep(static_cast<DWORD>(std::min<ULONGLONG>(hint, left)));
    }
}

void Restart::Fail(const char *what, DWORD error)
{
    error_ = error;
    ServiceLogError("Archiving restart: %s: '%s' (error %lu).", what, service_.c_str(),
                    static_cast<unsigned long>(error));
}

void Restart::CloseHandles()
{
    if (handle_)
        CloseServiceHandle(handle_);
    if (manager_)
        CloseServiceHandle(manager_);
    handle_ = manager_ = nullptr;
}

ServiceRestartResult Restart::Finish(bool restarted)
{
    CloseHandles();
    dialog_.SetPos(100);
    ServiceRestartResult result;
    result.restarted = restarted;
    // After a successful start the error is 0, even if the stop step left a timeout in error_.
    result.error = restarted ? 0 : error_;
    result.status = restarted ? UiLoadString(kRestarted) : FormatString(kFailed, static_cast<int>(error_));
    dialog_.SetStatus(result.status);
    // This pause keeps the final status visible before the destructor destroys the dialog.
    timing_.sleep(timing_.pauseMs);
    return result;
}

}  // namespace

ServiceRestartResult RestartArchivingService(CDialog *owner, const std::string &service,
                                             const ServiceRestartTiming &timing)
{
    // The Restart lives only for this call; its destructor closes any open handles and destroys
    // the dialog.
    Restart restart(owner, service, timing);
    return restart.Run();
}
