// lintrel_app.h - CLintrelApp, the one application object of the process.
//
// It owns every long-lived component of the service: the report generator,
// the gateway utilities, the configuration, the status interface, the four
// worker threads (main, download, upload, SMS) and the two SMS stores; the
// objects of the gateways come from the component factory (app_components.h).
// Nothing runs at construction. InitInstance makes the start-up decision
// (the configuration interface for "setup:<part>", else the service verbs
// or the service body), ServiceRun is the service body, OnFileExit the one
// shutdown routine (service stop, status-window close, SIGINT/SIGTERM/SIGHUP
// in a desktop run), ExitInstance the end of the process.
//
// The service body's stages leave their code in the service-specific exit
// code (win32 code 1066): 9997 already running, 9996 status window not
// created (or, in a desktop run, SIGINT, SIGTERM and SIGHUP cannot be
// watched to close it), 9994 configuration not loaded (or a working folder
// it names missing), 9993 a thread not created. A factory that makes no
// report generator is allowed: the body then runs without one. A start that cannot
// go on says why on standard error and in the service log. Before the
// threads start, the body creates the working folders the program owns:
// temp and SinkDrop in its folder, and the incoming and outgoing folders
// where the configuration leaves them at their defaults beside the program
// (with parents); folders configured elsewhere must exist.
//
// Threads: InitInstance and ExitInstance run on the process's main thread;
// ServiceRun and the status window on the thread of the service body;
// OnFileExit on the thread that asks for the stop. Starting and stopping
// workers is serialised under the workers lock, and once the shutdown began
// no worker is started again (not by the main thread's start, nor by a
// restart, which the shutdown cuts short and joins). No lock is held while
// the shutdown waits for a thread.
//
// The process-wide database session (GetSharedDbSession) is made before the
// workers start and released after they stopped; users hold it through a
// shared pointer and test it for null, so a release or a failed open never
// leaves a user with a dangling or missing session.
#pragma once

#include "helpers/logging_handler.h"
#include "service/app_components.h"
#include "service/config/mta_config.h"
#include "service/db/db_connection.h"
#include "service/lintrel_app_base.h"
#include "service/main_thread.h"
#include "service/status_interface.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CUtils;

// ConfigurationInterfaceRunner - runs the configuration sheet of a part
// (sheet number, part name, the "remote" value) modally; returns the
// sheet's result (1 for OK) when it closed.
using ConfigurationInterfaceRunner = std::function<int(int sheet, const std::string &part,
                                                       const std::string &remote)>;

class CLintrelApp : public ILintrelApp {
public:
    static constexpr const char *kServiceName = "zqmta";
    static constexpr const char *kDisplayName = "Velt Quorvel Message Transfer Agent";

    // The service-specific exit codes the service body's stages leave
    // (win32 exit code 1066) when they fail.
    static constexpr DWORD kExitAlreadyRunning = 9997;
    static constexpr DWORD kExitNoStatusWindow = 9996;
    static constexpr DWORD kExitConfigurationNotLoaded = 9994;
    static constexpr DWORD kExitThreadNotCreated = 9993;

    // CLintrelApp - builds the members (gateway objects from `factory`),
    // opens the service log. The factory must outlive the object.
    explicit CLintrelApp(AppComponentFactory &factory = AppComponents());
    ~CLintrelApp() override;

    // InitInstance - start-up; FALSE ends the process after ExitInstance.
    BOOL InitInstance() override;
    // ExitInstance - release the MIME library, the telemetry library and the
    // configuration. The process's exit status: 0, or the low 8 bits of the
    // service-specific exit code (1 when those are 0), or 1 after a verb or
    // a start that failed (Failed()).
    int ExitInstance();

    int ServiceRun() override;
    void ServiceStop() override;
    BOOL StartWorkerThreads() override;
    BOOL CleanupWorkerThreads() override;
    IMtaConfig *GetConfig() override { return &m_config; }
    CMtaConfig *GetMtaConfigObject() override { return &m_config; }
    CThinThread *GetDownloadThread() override { return m_downloadThread.get(); }
    CThinThread *GetUploadThread() override { return m_uploadThread.get(); }
    CThinThread *GetSmsThread() { return m_smsThread.get(); }
    CMainThread *GetMainThread() { return &m_mainThread; }
    const char *GetArchiveDataStoreType() override;

    // OnFileExit - the shutdown routine; a second call while or after it
    // ran returns at once.
    void OnFileExit();
    void StopAllThreads();
    // OnCommand - the command table: 32771 wakes the download thread, 32772
    // the upload thread, 32773 runs OnFileExit. FALSE for other ids.
    BOOL OnCommand(UINT id);

    // AcquireDbSession - the shared database session, made when missing
    // (null when the database cannot be opened; logged).
    std::shared_ptr<CDbSession> AcquireDbSession();
    void ReleaseDbSession();
    std::shared_ptr<CDbSession> CurrentDbSession();

    // SetConfigurationInterface - the sheet that "setup:<part>" runs
    // (default: a log line saying the configuration interface is not
    // available). One sheet per part across processes: the part's mutex is
    // taken first, and a part open elsewhere is brought to the front with
    // the setup message instead; "setup:close" asks every open sheet to
    // close, three times, waiting up to closeWaitMs for each.
    void SetConfigurationInterface(ConfigurationInterfaceRunner runner) { configUi_ = std::move(runner); }

    std::atomic<DWORD> closeWaitMs{20000};

    const std::string &AppName() const { return appName_; }
    DWORD ServiceSpecificExitCode() const { return m_serviceSpecificExitCode.load(); }

private:
    BOOL RunConfigurationInterface(const std::string &part);
    BOOL CreateWorker(CThinThread *thread, bool &created);

    CLoggingHandler serviceLog_;  // the service log, for the configuration
    AppComponentFactory &factory_;
    std::unique_ptr<IReports> m_pReports;
    std::unique_ptr<IUtilities> m_utilities;
    CMtaConfig m_config;
    CStatusInterface m_status;
    CMainThread m_mainThread;
    std::unique_ptr<CThinThread> m_downloadThread;
    std::unique_ptr<CThinThread> m_uploadThread;
    std::unique_ptr<CThinThread> m_smsThread;
    std::unique_ptr<ISmsPublisherHolder> m_smsPublisher;
    std::unique_ptr<ISmsDetailsStore> m_smsDetails;

    std::string appName_;
    CUtils *mime_ = nullptr;
    ConfigurationInterfaceRunner configUi_;

    std::mutex appLock_;  // the application lock: the database session
    std::shared_ptr<CDbSession> dbSession_;

    std::mutex workersLock_;  // creation, start and close of the workers
    bool shuttingDown_ = false;
    bool mainCreated_ = false, downloadCreated_ = false, uploadCreated_ = false, smsCreated_ = false;

    std::atomic<bool> exiting_{false};
};

// GetMtaConfig - the running application's configuration (null: none).
IMtaConfig *GetMtaConfig();

// GetSharedDbSession - the running application's database session; null
// when there is none (not made yet, released, or the open failed).
std::shared_ptr<CDbSession> GetSharedDbSession();

// The process-wide public-contacts lookup. CreatePubContacts replaces it by
// one made for the settings (none for an unknown type); DeletePubContacts
// drops it. A thread that got it from GetPubContacts keeps a valid object
// until it lets go of the pointer, even when it is replaced meanwhile.
void CreatePubContacts(const PublicContactsSettingsBlock &settings);
std::shared_ptr<IPubContacts> GetPubContacts();
void DeletePubContacts();
