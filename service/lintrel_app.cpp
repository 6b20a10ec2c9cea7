// lintrel_app.cpp - start-up, the service body, workers and shutdown.
#include "service/lintrel_app.h"

#include "helpers/hlp_c.h"
#include "mime/utils.h"
#include "platform/charset/utf8.h"
#include "platform/com/classtable.h"
#include "platform/com/comerror.h"
#include "platform/core/paths.h"
#include "platform/core/textutil.h"
#include "platform/files/fileapi.h"
#include "platform/kernel/wait.h"
#include "platform/mutex/named_mutex.h"
#include "platform/serverdb/veltdb.h"
#include "platform/window/window_directory.h"
#include "service/close_signals.h"
#include "helpers/command_line_options.h"
#include "service/db/archive_connection.h"
#include "service/db/generic_record.h"
#include "service/process_statics.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/telemetry.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr UINT kMsgIdle = 2050;
constexpr UINT kMsgStarting = 2055;
constexpr UINT kMsgStopping = 2056;
constexpr UINT kAppNameString = 0xE000;
constexpr DWORD kExitServiceSpecific = 1066;

std::mutex g_appLock;
ILintrelApp *g_app = nullptr;

std::mutex g_pubContactsLock;
std::shared_ptr<IPubContacts> g_pubContacts;

void Pause()
{
    Sleep(10);
    Sleep(0);
}

// The configuration parts of "setup:<part>": name and sheet number.
struct ConfigPart {
    const char *name;
    int sheet;
};
const ConfigPart kConfigParts[] = {{"pbcn", 4}, {"ocr", 5},      {"cover", 3}, {"arch", 2},
                                   {"E2FG", 0}, {"POP3CONN", 0}, {"other", 1}};

bool EqualsNoCase(const std::string &a, const char *b) { return velt::platform::StrICmpAscii(a.c_str(), b) == 0; }

std::unique_ptr<IUtilities> MakeUtilities(AppComponentFactory &factory)
{
    std::unique_ptr<IUtilities> made = factory.makeUtilities ? factory.makeUtilities() : nullptr;
    return made ? std::move(made) : DefaultAppComponents().makeUtilities();
}

}  // namespace

ILintrelApp::ILintrelApp()
{
    std::lock_guard<std::mutex> guard(g_appLock);
    g_app = this;
}

ILintrelApp::~ILintrelApp()
{
    std::lock_guard<std::mutex> guard(g_appLock);
    if (g_app == this)
        g_app = nullptr;
}

ILintrelApp *GetRunningApp()
{
    std::lock_guard<std::mutex> guard(g_appLock);
    return g_app;
}

IMtaConfig *GetMtaConfig()
{
    ILintrelApp *app = GetRunningApp();
    return app ? app->GetConfig() : nullptr;
}

std::shared_ptr<CDbSession> GetSharedDbSession()
{
    auto *app = dynamic_cast<CLintrelApp *>(GetRunningApp());
    return app ? app->CurrentDbSession() : nullptr;
}

void CreatePubContacts(const PublicContactsSettingsBlock &settings)
{
    std::shared_ptr<IPubContacts> made;
    if (AppComponents().makePubContacts && (settings.type == 0 || settings.type == 1))
        made = AppComponents().makePubContacts(settings);
    std::shared_ptr<IPubContacts> previous;
    {
        std::lock_guard<std::mutex> guard(g_pubContactsLock);
        previous = std::move(g_pubContacts);
        g_pubContacts = std::move(made);
    }
    // `previous` is deleted here unless another thread still uses it.
}

std::shared_ptr<IPubContacts> GetPubContacts()
{
    std::lock_guard<std::mutex> guard(g_pubContactsLock);
    return g_pubContacts;
}

void DeletePubContacts()
{
    std::shared_ptr<IPubContacts> previous;
    std::lock_guard<std::mutex> guard(g_pubContactsLock);
    previous = std::move(g_pubContacts);
}

/*
 * CLintrelApp::CLintrelApp - the members, then COM on this thread, the
 * service log and the utilities' loggers. No thread runs yet.
 */
CLintrelApp::CLintrelApp(AppComponentFactory &factory)
    : factory_(factory),
      m_pReports(factory.makeReports ? factory.makeReports(&m_status) : nullptr),
      m_utilities(MakeUtilities(factory)),
      m_config(&serviceLog_),
      m_mainThread(&m_config, m_utilities.get(), &m_status)
{
    AppThreadContext context{&m_config, m_pReports.get(), m_utilities.get(), &m_status};
    AppComponentFactory defaults = DefaultAppComponents();
    auto make = [&](auto &entry, auto &fallback) {
        auto made = entry ? entry(context) : nullptr;
        return made ? std::move(made) : fallback(context);
    };
    m_downloadThread = make(factory.makeDownloadThread, defaults.makeDownloadThread);
    m_uploadThread = make(factory.makeUploadThread, defaults.makeUploadThread);
    m_smsThread = make(factory.makeSmsThread, defaults.makeSmsThread);
    m_smsPublisher = factory.makeSmsPublisher ? factory.makeSmsPublisher() : nullptr;
    if (!m_smsPublisher)
        m_smsPublisher = defaults.makeSmsPublisher();
    m_smsDetails = factory.makeSmsDetails ? factory.makeSmsDetails() : nullptr;
    if (!m_smsDetails)
        m_smsDetails = defaults.makeSmsDetails();

    m_config.SetPublicContactsHooks({[] { return GetPubContacts() != nullptr; },
                                     [](const PublicContactsSettingsBlock &s) { CreatePubContacts(s); },
                                     [] { DeletePubContacts(); }});
    CoInitialize(nullptr);
    OpenServiceLog();
    serviceLog_.AttachHandle(ServiceLogHandle());
    m_utilities->InitLoggers();
}

CLintrelApp::~CLintrelApp()
{
    // The workers end before anything they use goes: no worker starts any
    // more, the supervisor ends first, then the workers it started.
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        shuttingDown_ = true;
    }
    m_mainThread.JoinRestart();
    m_mainThread.Close();
    m_downloadThread->Close();
    m_uploadThread->Close();
    m_smsThread->Close();
    if (CurrentDbSession())
        ReleaseDbSession();
    SetStatusSmsSinks(nullptr, nullptr);
    m_pReports.reset();
    CoUninitialize();
}

/*
 * CLintrelApp::InitInstance - resources, name, configuration, MIME library,
 * then the configuration interface or the service.
 */
BOOL CLintrelApp::InitInstance()
{
    if (!m_utilities->LoadResources())
        return FALSE;
    SetStatusStrings(ServiceStringLoader());
    SetTelemetryStrings(ServiceStringLoader());
    LoadServiceString(kAppNameString, appName_);

    velt::serverdb::RegisterServer();
    HRESULT hr = m_config.Init();
    if (FAILED(hr)) {
        ServiceLogError("InitInstance: failed to initialize mta config[0x%X]", static_cast<unsigned>(hr));
        return FALSE;
    }

    std::string temp = velt::platform::ProgramFolder() + "/temp";
    hr = InitMimeLibA(temp.c_str(), &mime_);
    if (FAILED(hr)) {
        mime_ = nullptr;
        ServiceLogError("InitInstance: failed to initialize Velt MIME, 0x%X", static_cast<unsigned>(hr));
    }

    std::string part;
    if (OptionValue("setup", part) && !part.empty())
        return RunConfigurationInterface(part);

    SetDisplayName(kDisplayName);
    SetServiceName(kServiceName);
    RegisterTelemetry(m_pReports.get());
    SetStatusSmsSinks(m_smsPublisher.get(), m_smsDetails.get());
    m_smsPublisher->Create();
    m_smsDetails->Load();
    std::string lastNumber;
    DWORD local = 0, international = 0;
    m_smsDetails->GetDetails(lastNumber, local, international);
    m_smsPublisher->PublishCounters(lastNumber.c_str(), local, international);
    return CWinServiceApp::InitInstance();
}

// RunConfigurationInterface - "setup:<part>". Always FALSE: the process
// then ends.
BOOL CLintrelApp::RunConfigurationInterface(const std::string &part)
{
    CProcessStatics *statics = GetProcessStatics();
    UINT setupMessage = statics ? statics->SetupMessage() : 0;

    /*
     * "close": every part whose sheet is open elsewhere is asked to close,
     * three times, each followed by a wait for its mutex to become free.
     */
    if (EqualsNoCase(part, "close")) {
        const ConfigPart closing[] = {{"pbcn", 4}, {"ocr", 5}, {"cover", 3}, {"arch", 2}, {"e2fg", 0}, {"other", 1}};
        for (const ConfigPart &p : closing) {
            velthlps::mutexlock_c *mutex = statics ? statics->PartMutex(p.name) : nullptr;
            if (!mutex || !mutex->isownedelsewhere())
                continue;
            for (int round = 0; round < 3; ++round) {
                PostMessageW(HWND_BROADCAST, setupMessage, static_cast<WPARAM>(p.sheet), 1);
                ULONGLONG deadline = GetTickCount64() + closeWaitMs.load();
                while (mutex->isownedelsewhere() && GetTickCount64() < deadline)
                    velthlps::hlp_c::waitwithmessages(50);
            }
        }
        return FALSE;
    }

    for (const ConfigPart &p : kConfigParts) {
        if (!EqualsNoCase(part, p.name))
            continue;
        std::string mutexPart = EqualsNoCase(part, "POP3CONN") ? "e2fg" : p.name;
        for (auto &c : mutexPart)
            c = velt::platform::ToLowerAscii(c);
        velthlps::mutexlock_c *mutex = statics ? statics->PartMutex(mutexPart.c_str()) : nullptr;
        if (mutex && mutex->isownedelsewhere()) {
            // Open elsewhere: bring that sheet to the front.
            PostMessageW(HWND_BROADCAST, setupMessage, static_cast<WPARAM>(p.sheet), 0);
            return FALSE;
        }
        std::string remote;
        OptionValue("remote", remote);
        std::vector<char> trimmed(remote.begin(), remote.end());
        trimmed.push_back(0);
        velthlps::hlp_c::trimA(trimmed.data());
        int result = 0;
        if (configUi_)
            result = configUi_(p.sheet, p.name, trimmed.data());
        else
            ServiceLogInfo("InitInstance: the configuration interface (part '%s') is not available.", p.name);
        if (result == 1 && statics)
            statics->ReleasePartMutexes();
        return FALSE;
    }
    ServiceLogInfo("InitInstance: setup part '%s' is unknown.", part.c_str());
    return FALSE;
}

int CLintrelApp::ExitInstance()
{
    if (mime_) {
        UninitMimeLib(mime_);
        mime_ = nullptr;
    }
    callhome::TheCallHome().Uninit();
    m_config.Uninit();
    DWORD code = m_serviceSpecificExitCode.load();
    if (code == 0)
        return 0;
    return (code & 0xFF) ? static_cast<int>(code & 0xFF) : 1;
}

/*
 * CLintrelApp::ServiceRun - the service body: single instance, status
 * window, configuration, threads, then the window's loop until it ends.
 */
int CLintrelApp::ServiceRun()
{
    SetCurrentDirectoryW(velt::charset::Utf8ToUtf16(velt::platform::ProgramFolder()).c_str());
    m_win32ExitCode = kExitServiceSpecific;
    m_serviceSpecificExitCode = 9997;

    /*
     * One instance per machine: the mutex, or the window of an instance
     * in any process.
     */
    CProcessStatics *statics = GetProcessStatics();
    std::string title = velt::charset::Utf16ToUtf8(CLintrelDlg::kTitle);
    if ((statics && statics->InstanceMutex().isownedelsewhere()) ||
        FindWindowInAnyProcess(title.c_str(), nullptr, nullptr)) {
        ServiceLogError("ServiceRun: zqmta is already running (exit code %u, service-specific code %u).",
                        static_cast<unsigned>(m_win32ExitCode.load()), 9997u);
        return 0;
    }

    /*
     * The status window, hidden under the control manager.
     */
    auto window = std::make_shared<CLintrelDlg>(ServiceStringLoader(), [this] { OnFileExit(); });
    window->SetCommandHandler([this](UINT id) { return OnCommand(id); });
    SetStatusWindow(window);
    ReportPending();
    m_serviceSpecificExitCode = 9996;
    auto fail = [&](const char *what) {
        ServiceLogError("ServiceRun: %s (exit code %u, service-specific code %u).", what,
                        static_cast<unsigned>(m_win32ExitCode.load()),
                        static_cast<unsigned>(m_serviceSpecificExitCode.load()));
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
    m_serviceSpecificExitCode = 9994;
    if (!m_config.Load(nullptr))
        return fail("the configuration could not be loaded");
    m_pReports->SetInDir(m_config.GetInDir().c_str());

    m_serviceSpecificExitCode = 9993;
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        if (!CreateWorker(&m_mainThread, mainCreated_) || !CreateWorker(m_downloadThread.get(), downloadCreated_) ||
            !CreateWorker(m_uploadThread.get(), uploadCreated_) || !CreateWorker(m_smsThread.get(), smsCreated_))
            return fail("a worker thread could not be created");
    }
    m_mainThread.interval = 1000;
    m_mainThread.Resume();

    /*
     * Running: the window's loop until the shutdown ends it. A desktop run
     * also ends on SIGINT and SIGTERM, which close the window.
     */
    m_win32ExitCode = 0;
    m_serviceSpecificExitCode = 0;
    ReportRunning();
    CCloseOnSignals signals;
    if (!IsRunningAsService())
        signals.Start(window->Handle());
    window->RunModalLoop();
    signals.Stop();
    SetStatusWindow(nullptr);
    return 0;
}

BOOL CLintrelApp::CreateWorker(CThinThread *thread, bool &created)
{
    if (created)
        return TRUE;
    created = thread->Create(0, nullptr, -1) != FALSE;
    return created;
}

void CLintrelApp::ServiceStop()
{
    ServiceLogInfo("ServiceStop _ in");
    OnFileExit();
    ServiceLogInfo("ServiceStop _ out");
}

/*
 * CLintrelApp::StartWorkerThreads - download, upload and SMS thread:
 * created when needed, then resumed with their intervals. The shared
 * database session exists before the SMS thread runs.
 */
BOOL CLintrelApp::StartWorkerThreads()
{
    std::lock_guard<std::mutex> guard(workersLock_);
    if (shuttingDown_)
        return FALSE;
    AcquireDbSession();
    if (!CreateWorker(m_downloadThread.get(), downloadCreated_) ||
        !CreateWorker(m_uploadThread.get(), uploadCreated_) || !CreateWorker(m_smsThread.get(), smsCreated_))
        return FALSE;
    m_downloadThread->interval = 5000;
    m_uploadThread->interval = 10000;
    m_smsThread->interval = 10000;
    m_downloadThread->Resume();
    m_uploadThread->Resume();
    m_smsThread->Resume();
    return TRUE;
}

BOOL CLintrelApp::CleanupWorkerThreads()
{
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        m_downloadThread->Close();
        m_uploadThread->Close();
        m_smsThread->Close();
        downloadCreated_ = uploadCreated_ = smsCreated_ = false;
    }
    ReleaseDbSession();
    return TRUE;
}

std::shared_ptr<CDbSession> CLintrelApp::AcquireDbSession()
{
    std::lock_guard<std::mutex> guard(appLock_);
    if (dbSession_)
        return dbSession_;
    ServiceLogInfo("Allocating configuration.");
    try {
        dbSession_ = std::make_shared<CDbSession>();
    } catch (const std::bad_alloc &) {
        ServiceLogError("Out of heap memory while allocating configuration. (fatal)");
        m_status.Log("Fatal error: Could not allocate configuration. Exiting.");
        std::_Exit(69);
    } catch (const ComError &e) {
        // The session stays absent; its users test for that.
        ServiceLogError("Could not open the server database [0x%X, %s].", static_cast<unsigned>(e.Error()),
                        e.DescriptionA().c_str());
        return nullptr;
    }
    ServiceLogInfo("Configuration allocated.");
    ServiceLogInfo("Configuration initialized.");
    return dbSession_;
}

void CLintrelApp::ReleaseDbSession()
{
    std::shared_ptr<CDbSession> session;
    {
        std::lock_guard<std::mutex> guard(appLock_);
        session = std::move(dbSession_);
    }
    if (session) {
        ServiceLogInfo("Freeing configuration.");
        session.reset();  // closed here unless a user still holds it
    }
    ServiceLogInfo("Configuration freed.");
}

std::shared_ptr<CDbSession> CLintrelApp::CurrentDbSession()
{
    std::lock_guard<std::mutex> guard(appLock_);
    return dbSession_;
}

/*
 * CLintrelApp::OnFileExit - the one shutdown routine: stop every thread,
 * delete the status file, end the status window and wait until it is gone.
 */
void CLintrelApp::OnFileExit()
{
    if (exiting_.exchange(true))
        return;  // runs once, whoever asks first
    try {
        ServiceLogInfo("OnFileExit _ in.");
        m_status.SetRowMessage(kRowMtaStatus, kMsgStopping);
        ServiceLogInfo("OnFileExit _ Shutting down.");
        StopAllThreads();

        ServiceLogInfo("OnFileExit _ Deleting MTA status monitor file.");
        std::string statusFile = velt::platform::ProgramFolder() + "/mtastat.txt";
        if (GetFileAttributesA(statusFile.c_str()) != INVALID_FILE_ATTRIBUTES)
            DeleteFileA(statusFile.c_str());

        ServiceLogInfo("OnFileExit _ Looking for main window.");
        std::shared_ptr<CLintrelDlg> window = GetStatusWindow();
        if (window && window->IsWindow()) {
            ServiceLogInfo("OnFileExit _ Ending main window.");
            window->EndDialog(1);
        }
        ServiceLogInfo("OnFileExit _ Waiting 100ms.");
        velthlps::hlp_c::waitwithmessages(100);
        ServiceLogInfo("OnFileExit _ Looking for main window (2).");
        if (window && window->IsWindow()) {
            ServiceLogInfo("OnFileExit _ Destroying main window.");
            window->DestroyWindow();  // on the window's own thread; else its loop does it
        }
        ServiceLogInfo("OnFileExit _ Waiting for main window to close.");
        while (window && window->IsWindow())
            velthlps::hlp_c::waitwithmessages(100);
        ServiceLogInfo("OnFileExit _ Waiting 100ms.");
        velthlps::hlp_c::waitwithmessages(100);
    } catch (...) {
        ServiceLogError("OnFileExit _ generated an exception");
    }
    ServiceLogInfo("OnFileExit _ out.");
}

/*
 * CLintrelApp::StopAllThreads - no worker starts any more and a running
 * restart is cut short and joined; then every worker is asked to stop, and
 * then each is waited for, in the same order.
 */
void CLintrelApp::StopAllThreads()
{
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        shuttingDown_ = true;
    }
    m_mainThread.JoinRestart();

    ServiceLogInfo("Stopping download thread.");
    m_downloadThread->Stop(FALSE);
    Pause();
    ServiceLogInfo("Stopping upload thread.");
    m_uploadThread->Stop(FALSE);
    Pause();
    ServiceLogInfo("Stopping SMS thread.");
    m_smsThread->Stop(FALSE);
    Pause();
    ServiceLogInfo("Stopping main thread thread.");
    m_mainThread.Stop(FALSE);
    Pause();

    ServiceLogInfo("Service stop pending.");
    ReportPending();

    ServiceLogInfo("Waiting on download thread.");
    m_downloadThread->WaitForStop();
    Pause();
    ServiceLogInfo("Waiting on upload thread.");
    m_uploadThread->WaitForStop();
    Pause();
    ServiceLogInfo("Waiting on SMS thread.");
    m_smsThread->WaitForStop();
    Pause();
    ServiceLogInfo("Waiting on main thread thread.");
    m_mainThread.WaitForStop();
    Pause();
    ServiceLogInfo("All threads stopped.");
    ReleaseDbSession();
    ServiceLogInfo("DB freed.");
}

BOOL CLintrelApp::OnCommand(UINT id)
{
    switch (id) {
    case 32771:
        m_downloadThread->WakeUp();
        return TRUE;
    case 32772:
        m_uploadThread->WakeUp();
        return TRUE;
    case 32773:
        OnFileExit();
        return TRUE;
    default:
        return FALSE;
    }
}

/*
 * CLintrelApp::GetArchiveDataStoreType - the store type of the first
 * enabled archive connection with a known type.
 */
const char *CLintrelApp::GetArchiveDataStoreType()
{
    try {
        ComPtr<IVeltDb> db;
        ThrowIfFailed(m_config.GetDatabase(db.Receive()));
        ComPtr<IVeltDbTables> tables;
        if (!db || FAILED(db.As(&tables)) || !tables)
            return "UKN";
        ComPtr<IVeltDbRowEnum> rows;
        ThrowIfFailed(tables->OpenTable(ComBstr(u"").Get(), ComBstr(kArchiveConnectionsTable).Get(), rows.Receive()));
        while (rows) {
            ComPtr<IVeltDbRow> row = velt::records::NextRow(rows.Get());
            if (!row)
                break;
            ArchiveConnection c = ArchiveConnection::FromRow(row.Get());
            if (c.enabled == 0)
                continue;
            switch (c.dataStoreType) {
            case 0: return "JET";
            case 1: return "Firebird";
            case 2: return "SQL";
            default: break;
            }
        }
    } catch (const ComError &e) {
        ServiceLogError("getArchivingDbType: failed to read archive db type, 0x%X, %s",
                        static_cast<unsigned>(e.Error()), e.DescriptionA().c_str());
    }
    return "UKN";
}
