// lintrel_app_service_run.cpp - the service body: single instance, status
// window, configuration, worker threads, then the window's loop (see
// lintrel_app.h).
#include "service/lintrel_app.h"

#include "platform/unicode/utf8.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/mutex/named_mutex.h"
#include "platform/window/window_directory.h"
#include "service/close_signals.h"
#include "service/process_statics.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/shared_group.h"
#include "service/working_folders.h"

#include <cstdio>

namespace {

constexpr UINT kMsgStarting = 2055;
constexpr DWORD kExitServiceSpecific = 1066;

}  // namespace

/*
 * CLintrelApp::ServiceRun - the service body: single instance, status
 * window, configuration, threads, then the window's loop until it ends.
 */
int CLintrelApp::ServiceRun()
{
    SetCurrentDirectoryW(velt::charset::Utf8ToUtf16(velt::platform::ProgramFolder()).c_str());
    m_win32ExitCode = kExitServiceSpecific;
    m_serviceSpecificExitCode = kExitAlreadyRunning;

    /*
     * One instance per machine: the mutex, or the window of an instance
     * in any process.
     */
    CProcessStatics *statics = GetProcessStatics();
    std::string title = velt::charset::Utf16ToUtf8(CLintrelDlg::kTitle);
    if ((statics && statics->InstanceMutex().isownedelsewhere()) ||
        FindWindowInAnyProcess(title.c_str(), nullptr, nullptr)) {
        ServiceLogError("ServiceRun: zqmta is already running (exit code %u, service-specific code %u).",
                        static_cast<unsigned>(m_win32ExitCode.load()),
                        static_cast<unsigned>(kExitAlreadyRunning));
        std::fprintf(stderr, "zqmta: cannot start: zqmta is already running on the machine root %s.\n",
                     velt::platform::MachineRootPath().c_str());
        return 0;
    }

    /*
     * The status window, hidden under the control manager.
     */
    auto window = std::make_shared<CLintrelDlg>(ServiceStringLoader(), [this] { OnFileExit(); });
    window->SetCommandHandler([this](UINT id) { return OnCommand(id); });
    SetStatusWindow(window);
    ReportPending();
    m_serviceSpecificExitCode = kExitNoStatusWindow;
    auto fail = [&](const char *what) {
        ServiceLogError("ServiceRun: %s (exit code %u, service-specific code %u).", what,
                        static_cast<unsigned>(m_win32ExitCode.load()),
                        static_cast<unsigned>(m_serviceSpecificExitCode.load()));
        std::fprintf(stderr, "zqmta: cannot start: %s (see logs/zqmta.csv).\n", what);
        SetStatusWindow(nullptr);
        window->DestroyWindow();
        return 0;
    };
    if (!window->Create(m_config.IsADMode()))
        return fail("the status window could not be created");
    window->Show(!IsRunningAsService());
    ReportPending();
    m_status.SetRowMessage(kRowMtaStatus, kMsgStarting);

    /*
     * The configuration, then the threads: all created suspended; the main
     * thread starts the others.
     */
    m_serviceSpecificExitCode = kExitConfigurationNotLoaded;
    if (!m_config.Load(nullptr))
        return fail("the configuration could not be loaded");
    std::string folders =
        MakeWorkingFolders(velt::platform::ProgramFolder(), m_config.GetInDir(), m_config.GetOutDir(), ReadSharedGroups());
    if (!folders.empty())
        return fail(folders.c_str());
    if (m_pReports) {  // the factory may leave the application without one
        m_pReports->SetInDir(m_config.GetInDir().c_str());
        // What a crash cut while a report was made goes now, while no worker
        // makes one.
        m_pReports->RemoveLeftOvers();
    }

    /*
     * A desktop run ends on SIGINT, SIGTERM and SIGHUP, which close the
     * window: without the watcher it could only be killed, so such a start
     * fails before any worker runs.
     */
    m_serviceSpecificExitCode = kExitNoStatusWindow;
    CCloseOnSignals signals;
    if (!IsRunningAsService() && !signals.Start(window->Handle()))
        return fail("SIGINT, SIGTERM and SIGHUP could not be watched");

    m_serviceSpecificExitCode = kExitThreadNotCreated;
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        if (!CreateWorker(&m_mainThread, mainCreated_) || !CreateWorker(m_downloadThread.get(), downloadCreated_) ||
            !CreateWorker(m_uploadThread.get(), uploadCreated_) || !CreateWorker(m_smsThread.get(), smsCreated_))
            return fail("a worker thread could not be created");
    }
    m_mainThread.interval = 1000;
    m_mainThread.Resume();

    /*
     * Running: the window's loop until the shutdown ends it.
     */
    m_win32ExitCode = 0;
    m_serviceSpecificExitCode = 0;
    ReportRunning();
    window->RunModalLoop();
    signals.Stop();
    SetStatusWindow(nullptr);
    return 0;
}
