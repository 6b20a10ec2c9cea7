// restart_mgr.h - CRestartMgr: stops and starts a list of services through
// the service control manager, keeping the windows of the UI thread alive
// while it waits.
//
// Services are handled in the order added. A service that is not installed
// (ERROR_SERVICE_DOES_NOT_EXIST) is skipped by both passes; any other
// failure is logged and ends the pass it happened in (StopAll / StartAll
// then return 0). StopService sends the stop control and waits, up to
// kWaitMs, for the service to report stopped; StartService first waits, up
// to kWaitMs, for a service still stopping to reach the stopped state, then
// starts it ("already running" counts as started) and waits up to kWaitMs
// for it to run - a service that does not get there in time still counts as
// started. The waits pause kPollMs at a time with the UI loop turning,
// and measure on the clock of the timing given (its `now`, `sleep` and
// `waitLimitMs`, by default the process clock, the UI loop's wait and
// kWaitMs; its pauses are not used here). Use on the UI thread.
#pragma once

#include "config_ui/archive_service_restart.h"
#include "platform/scm/scm_client.h"

#include <string>
#include <vector>

class CRestartMgr {
public:
    static constexpr DWORD kWaitMs = 30000;
    static constexpr DWORD kPollMs = 200;

    explicit CRestartMgr(const ServiceRestartTiming &timing = {});
    virtual ~CRestartMgr();
    CRestartMgr(const CRestartMgr &) = delete;
    CRestartMgr &operator=(const CRestartMgr &) = delete;

    void AddService(const std::string &name);
    // OpenSCM - the local manager with full access; 1 on success.
    BOOL OpenSCM();
    void CloseSCM();
    // GetDisplayNames - the display names of the installed services of the
    // list, in list order; 1.
    BOOL GetDisplayNames(std::vector<std::string> &names);
    BOOL StopAll();
    BOOL StartAll();
    // StopService / StartService - 1 when done or the service is not
    // installed, else 0.
    BOOL StopService(const std::string &name);
    BOOL StartService(const std::string &name);

private:
    // WaitForState - poll until the service reports `state` or kWaitMs
    // passed; false only when the status cannot be read.
    bool WaitForState(SC_HANDLE service, DWORD state);
    SC_HANDLE OpenFor(const std::string &name, DWORD access, bool &missing);

    ServiceRestartTiming timing_;
    std::vector<std::string> services_;
    SC_HANDLE scm_ = nullptr;
};
