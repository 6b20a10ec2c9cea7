// archive_service_restart.h - restarting the archiving service ("zqatt")
// under the progress dialog, after the archiving settings changed.
//
// RestartArchivingService shows a CProgressDlg (title string 108, status
// string 57357 "stopping", no percentage) owned by `owner`, opens the
// control manager and the service with full access, sends the stop control
// and, when the service took it, waits while it is stop-pending; pauses;
// shows 57356 "starting" and starts the service, then waits while it is
// start-pending. Each wait queries the status, sleeps the service's wait
// hint (kept between kMinPollMs and kMaxPollMs, so a long hint does not
// hold the dialog after the service got there, and never past the limit)
// and ends when the state changed, when a query fails, or after
// waitLimitMs.
//
// The result is reported, never assumed: the dialog ends with 57359
// ("restarted") only when the service runs at the end; otherwise with 57358
// formatted with the error - the manager's or the service's open error,
// the start error, the failed query's error, ERROR_SERVICE_REQUEST_TIMEOUT
// (1053) when it stayed start-pending past the limit, or the service's exit
// code (ERROR_SERVICE_NOT_ACTIVE when it gave none) when it stopped again.
// A stop the service refused, or a stop wait that ended without the service
// stopping, still goes on to the start, which then decides. The dialog
// shows the last status for pauseMs, then goes, and the owner gets its
// input back. Every failure is also logged. Call on the UI thread.
#pragma once

#include "platform/core/wintypes.h"

#include <functional>
#include <string>

class CDialog;

struct ServiceRestartTiming {
    static constexpr DWORD kMinPollMs = 100;
    static constexpr DWORD kMaxPollMs = 1000;
    DWORD waitLimitMs = 30000;  // each pending wait
    DWORD pauseMs = 1000;       // before the start, and with the last status
    // now - monotonic milliseconds; sleep - a pause with the UI loop
    // turning. Empty: the process clock and the UI loop's wait.
    std::function<ULONGLONG()> now;
    std::function<void(DWORD ms)> sleep;
};

struct ServiceRestartResult {
    bool restarted = false;
    DWORD error = 0;     // 0 when restarted
    std::string status;  // the last status text the dialog showed
};

constexpr const char *kArchivingService = "zqatt";

ServiceRestartResult RestartArchivingService(CDialog *owner, const std::string &service = kArchivingService,
                                             const ServiceRestartTiming &timing = {});
