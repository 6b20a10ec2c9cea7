// service_app.h - the service host: the application as a service.
//
// CWinServiceApp turns the program into a service of our service control
// manager (platform/scm). RunDispatcher is the "service" verb: it connects to
// the control manager, whose service main reports start-pending, runs the
// service body (ServiceRun) and reports stopped; the stop control (or
// SIGTERM) runs ServiceStop on the dispatcher's thread between a
// stop-pending and a stopped report. Outside the control manager every
// report does nothing and returns TRUE. InitInstance reads the verbs of the
// command line; the verbs that install, remove, start and stop the service
// are the control manager's clients.
//
// No path waits without limit: a dispatcher that cannot connect (the verb
// typed by hand) returns at once, the end event is signalled after the last
// report whether or not that report reached the control manager, and the
// verbs' waits for pending states end after a fixed limit.
//
// The verbs are commands a person types: each prints one line saying what
// it did (standard output) or why it failed (standard error, with the
// system's text of the error), both also in the service log, and a failure
// sets Failed(), which makes the process's exit status non-zero.
#pragma once

#include "platform/kernel/handle.h"
#include "platform/scm/dispatcher.h"

#include <atomic>
#include <string>

class CWinServiceApp {
public:
    CWinServiceApp();
    virtual ~CWinServiceApp();
    CWinServiceApp(const CWinServiceApp &) = delete;
    CWinServiceApp &operator=(const CWinServiceApp &) = delete;

    // SetServiceName - also the display name while that is empty.
    void SetServiceName(const char *name);
    void SetDisplayName(const char *name);
    const std::string &ServiceName() const { return serviceName_; }
    const std::string &DisplayName() const { return displayName_; }

    // SetStatus - fill and send the status record (see service_app.cpp).
    BOOL SetStatus(DWORD state, DWORD win32ExitCode, DWORD waitHint);
    BOOL ReportPending();
    BOOL ReportRunning();
    BOOL ReportStopped();

    // SetCommandLine - the command line the verbs are read from.
    void SetCommandLine(std::string line) { commandLine_ = std::move(line); }
    const std::string &CommandLine() const { return commandLine_; }
    // HasOption - is "-name" or "/name" a token of the command line (names
    // as written)? OptionValue - the value of "-name:..." (false when none).
    bool HasOption(const char *name) const;
    bool OptionValue(const char *name, std::string &value) const;

    // InitInstance - the first verb of the command line found in the order
    // install, reinstall, remove, start, stop, restart, service decides; all
    // of them return FALSE (the process ends). Without a verb the result of
    // the service body, called directly (the desktop run).
    virtual BOOL InitInstance();

    // The verbs, through the service control manager (platform/scm); each
    // TRUE when done, else FALSE after saying why (see above).
    // InstallFromCommandLine - reads "account", "password", "manual" and
    // "nointeract" and installs with `arguments` (e.g. "-service").
    BOOL InstallFromCommandLine(const std::string &arguments);
    // InstallService - the service's command line is the quoted program
    // path, a blank and the arguments. The password is handed to the
    // control manager, which never stores it; it is never logged or shown.
    BOOL InstallService(const std::string &arguments, const char *account, const char *password,
                        BOOL interactive, BOOL manual);
    // RemoveService - stop the service when it runs (waiting until its
    // process ended), then delete it. With missingIsDone a service that is
    // not installed counts as removed, silently (reinstall).
    BOOL RemoveService(bool missingIsDone = false);
    // StartService - start it and wait while it reports start-pending:
    // TRUE once it reports running.
    BOOL StartService();
    // StopService - send the stop control and wait while it is stop-pending.
    // With notRunningIsDone a service that does not run counts as stopped,
    // silently (restart).
    BOOL StopService(bool notRunningIsDone = false);

    // Failed - did a verb, or a start, fail? The process then ends with a
    // non-zero status.
    bool Failed() const { return m_failed.load(); }

    // RunDispatcher - the "service" verb. FALSE when the process was not
    // started by the control manager (last error 1063), or, logged in the
    // service log, when it runs twice or the dispatcher failed (its error).
    BOOL RunDispatcher();

    virtual BOOL IsRunningAsService() { return runningAsService_.load(); }
    // ServiceRun - the service body; nonzero makes the service main report
    // running and pump messages until WM_QUIT.
    virtual int ServiceRun() = 0;
    // ServiceStop - called on the stop control.
    virtual void ServiceStop() = 0;

protected:
    // The exit codes reported with "stopped", set by the service body.
    std::atomic<DWORD> m_win32ExitCode{0};
    std::atomic<DWORD> m_serviceSpecificExitCode{0};
    // Set by a verb or a start that failed.
    std::atomic<bool> m_failed{false};
    void NoteVerb(BOOL done);

private:
    static void WINAPI_ServiceMain(DWORD argc, char **argv);
    static void WINAPI_Handler(DWORD control);
    void ServiceMain();
    void Handler(DWORD control);

    std::string commandLine_;
    std::string serviceName_ = "MFC Service";
    std::string displayName_;
    SERVICE_STATUS status_{};
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    std::atomic<bool> runningAsService_{false};
    std::atomic<bool> stopRequested_{false};
    DWORD checkPoint_ = 1;
    HANDLE endEvent_ = nullptr;
};
