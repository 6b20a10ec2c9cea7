// main_thread.cpp - status file, queue counts, marker files and restarts.
#include "service/main_thread.h"

#include "helpers/hlp_c.h"
#include "helpers/hlp_c_ex.h"
#include "helpers/system_calls.h"
#include "platform/com/classtable.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/process/process.h"
#include "service/config/mta_config.h"
#include "service/lintrel_app_base.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "service/telemetry.h"

namespace {

// Marker files in the program's folder, and the status messages.
const char *kMarkerDownload = "qlxmta.outproc";
const char *kMarkerUpload = "qlxmta.inproc";
const char *kMarkerRestart = "qlxmta.rst";
constexpr UINT kMsgIdle = 2050;
constexpr UINT kMsgStarting = 2055;
constexpr UINT kMsgStopping = 2056;
constexpr UINT kMsgFolderNotCreated = 3078;
constexpr UINT kMsgThreadsFailed = 4152;

std::string BesideProgram(const char *name) { return velt::platform::ProgramFolder() + "/" + name; }

// InFolder - `name` in `folder`, with one separator between them.
std::string InFolder(std::string folder, const char *name)
{
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder + name;
}

// WaitPumping - wait for `handle` while serving this thread's window
// messages, so a window thread that waits stays responsive.
void WaitPumping(HANDLE handle)
{
    while (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
        velthlps::hlp_c::waitwithmessages(20);
}

}  // namespace

CMainThread::CMainThread(CMtaConfig *config, IUtilities *utilities, IStatusInterface *status)
    : config_(config), utilities_(utilities), status_(status), sys_(GetSystemCalls()), hlp_(velthlps::GetHlpCEx()),
      restartCancel_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CMainThread::~CMainThread()
{
    Close();
    JoinRestart();
    if (restartProcess_)
        sys_->CloseHandle(restartProcess_);
    if (restartCancel_)
        sys_->CloseHandle(restartCancel_);
}

ILintrelApp *CMainThread::GetApp() { return GetRunningApp(); }

/*
 * CMainThread::StartWork - resources, telemetry, the "unprocessed" folder,
 * then the start of the other workers (a "qlxmta.rst" left from before is
 * deleted first and causes no restart).
 */
BOOL CMainThread::StartWork()
{
    utilities_->LoadResources();
    CoInitialize(nullptr);
    status_->SetMtaStatus(kMsgStarting);

    TelemetryConfigFacts facts;
    facts.archiveEnabled = config_->m_archiveEnabled;
    facts.archiverEnabled = config_->m_archiverEnabled;
    if (facts.archiveEnabled == 1 && GetApp())
        facts.archiveStoreType = GetApp()->GetArchiveDataStoreType();
    facts.installMode = config_->m_installMode;
    facts.publicContactsEnabled = config_->m_publicContactsEnabled;
    PublicContactsSettingsBlock contacts = config_->GetPublicContactsSettings();
    facts.publicContactsType = contacts.type;
    facts.ewsDiscovery = contacts.mode;
    facts.userMode = config_->m_userMode;
    AddTelemetryData(facts);

    /*
     * "unprocessed" is the MTA's own folder inside the shared in folder: a
     * link, a file or another account's folder in its place is renamed out
     * of the way and a folder of ours made.
     */
    std::string unprocessed = InFolder(config_->GetInDir(), "unprocessed");
    std::string setAside;
    switch (velt::platform::OwnFolder(unprocessed, velt::platform::kKeptFolderMode, setAside)) {
    case velt::platform::OwnFolderResult::kReady:
        break;
    case velt::platform::OwnFolderResult::kRenewed:
        ServiceLogError("MainThread: [%s] was no folder of ours: renamed to [%s], a new one made", unprocessed.c_str(),
                        setAside.c_str());
        break;
    case velt::platform::OwnFolderResult::kFailed:
        status_->LogMessage(kMsgFolderNotCreated, "unprocessed");
        return FALSE;
    }
    return CheckRestartMarker(TRUE, TRUE);
}

/*
 * CMainThread::DoWork - one tick.
 */
void CMainThread::DoWork()
{
    /*
     * The status file: saved when changed, and rewritten at least every 10
     * ticks.
     */
    status_->SaveStatusFile();
    if (tick_ % 10 == 0)
        status_->MarkStatusChanged();

    /*
     * Every fifth tick, the job files waiting in the two queues.
     */
    lastIncoming_ = 0;
    lastOutgoing_ = 0;
    if (tick_ % 5 == 0) {
        DWORD incoming = CountJobFiles(InFolder(config_->GetInDir(), "*.sfm"), 0);
        status_->SetQueueCount(incoming, 0);
        lastIncoming_ = incoming;
        std::string out = config_->GetOutDir();
        DWORD outgoing = CountJobFiles(InFolder(out, "*.sfm"), 0);
        outgoing = CountJobFiles(InFolder(InFolder(out, "pending"), "*.sfm"), outgoing);
        status_->SetQueueCount(outgoing, 1);
        lastOutgoing_ = outgoing;
    }
    tick_ = (tick_ + 1) % 60;

    CheckRestartMarker(FALSE, TRUE);
    CheckMarkerFiles();
}

void CMainThread::EndWork() { CoUninitialize(); }

// CountJobFiles - runningCount plus the files matching the pattern; a
// large queue yields the processor every 128 files.
DWORD CMainThread::CountJobFiles(const std::string &pattern, DWORD count)
{
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return count;
    do {
        if (count % 128 == 0) {
            sys_->Sleep(1);
            sys_->Sleep(0);
        }
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++count;
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return count;
}

/*
 * CMainThread::CheckRestartMarker - with check set, a tick that finds no
 * "qlxmta.rst" does nothing; a found marker is deleted. Starting runs the
 * start sequence. Otherwise a service starts '"<program>" /restart', and a
 * desktop run starts its restart thread - in both cases only when no
 * restart of its own kind runs yet.
 */
BOOL CMainThread::CheckRestartMarker(BOOL starting, BOOL check)
{
    std::string marker = BesideProgram(kMarkerRestart);
    if (check) {
        if (!starting && !hlp_->fileexistsA(marker.c_str()))
            return TRUE;
        sys_->DeleteFileA(marker.c_str());
    }
    if (starting)
        return StartSequence();
    ILintrelApp *app = GetApp();
    if (app && app->IsRunningAsService())
        return RestartServiceProcess();
    return StartRestartThread();
}

BOOL CMainThread::RestartServiceProcess()
{
    std::lock_guard<std::mutex> guard(restartLock_);
    if (restartProcess_) {
        DWORD code = 0;
        if (GetExitCodeProcess(restartProcess_, &code) && code == STILL_ACTIVE) {
            ServiceLogInfo("CheckRestartMarker: a restart is already in progress; marker ignored.");
            return TRUE;
        }
        sys_->CloseHandle(restartProcess_);
        restartProcess_ = nullptr;
    }

    /*
     * The new process stops this service and starts it again through the
     * service verbs. The path is quoted, so a folder with blanks works.
     */
    std::string commandLine = "\"" + velt::platform::ProgramPath() + "\" /restart";
    std::string folder = velt::platform::ProgramFolder();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!sys_->CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &info)) {
        ServiceLogError("CheckRestartMarker: the restart process could not be started [%lu].",
                        static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    sys_->CloseHandle(info.hThread);
    restartProcess_ = info.hProcess;
    sys_->DeleteFileA(BesideProgram(kMarkerRestart).c_str());
    return TRUE;
}

BOOL CMainThread::StartRestartThread()
{
    HANDLE previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(restartLock_);
        if (restartInProgress_ || !restartCancel_ || WaitForSingleObject(restartCancel_, 0) == WAIT_OBJECT_0) {
            // One restart at a time, and none once the shutdown began.
            ServiceLogInfo("CheckRestartMarker: a restart is already in progress; marker ignored.");
            return TRUE;
        }
        restartInProgress_ = true;
        previous = restartThread_;  // a finished restart, still to be joined
        restartThread_ = nullptr;
    }
    if (previous) {
        WaitForSingleObject(previous, INFINITE);
        sys_->CloseHandle(previous);
    }
    std::lock_guard<std::mutex> guard(restartLock_);
    if (WaitForSingleObject(restartCancel_, 0) == WAIT_OBJECT_0) {
        restartInProgress_ = false;  // the shutdown began meanwhile
        return TRUE;
    }
    restartThread_ = sys_->CreateThread(nullptr, 0, RestartThreadProc, this, 0, nullptr);
    if (!restartThread_) {
        restartInProgress_ = false;
        return FALSE;
    }
    return TRUE;
}

DWORD CMainThread::RestartThreadProc(void *param)
{
    auto *self = static_cast<CMainThread *>(param);
    CoInitialize(nullptr);

    /*
     * Stop the download, upload and SMS threads, pause, and start them
     * again - unless the shutdown cut the pause short.
     */
    self->status_->SetMtaStatus(kMsgStopping);
    ILintrelApp *app = self->GetApp();
    if (!app || !app->CleanupWorkerThreads()) {
        self->status_->LogMessage(kMsgThreadsFailed);
    } else if (WaitForSingleObject(self->restartCancel_, self->restartPauseMs.load()) == WAIT_TIMEOUT) {
        self->StartSequence();
    }

    {
        std::lock_guard<std::mutex> guard(self->restartLock_);
        self->restartInProgress_ = false;
    }
    CoUninitialize();
    return 0;
}

// StartSequence - reload the configuration and start the workers.
BOOL CMainThread::StartSequence()
{
    status_->SetMtaStatus(kMsgStarting);
    if (!config_->Load(nullptr))
        return FALSE;
    ILintrelApp *app = GetApp();
    if (!app || !app->StartWorkerThreads()) {
        status_->LogMessage(kMsgThreadsFailed);
        return FALSE;
    }
    status_->SetMtaStatus(kMsgIdle);
    std::string marker = BesideProgram(kMarkerRestart);
    if (hlp_->fileexistsA(marker.c_str()))
        sys_->DeleteFileA(marker.c_str());
    return TRUE;
}

BOOL CMainThread::CheckMarkerFiles()
{
    ILintrelApp *app = GetApp();
    std::string download = BesideProgram(kMarkerDownload);
    if (hlp_->fileexistsA(download.c_str())) {
        sys_->DeleteFileA(download.c_str());
        if (app && app->GetDownloadThread())
            app->GetDownloadThread()->WakeUp();
    }
    std::string upload = BesideProgram(kMarkerUpload);
    if (hlp_->fileexistsA(upload.c_str())) {
        sys_->DeleteFileA(upload.c_str());
        if (app && app->GetUploadThread())
            app->GetUploadThread()->WakeUp();
    }
    return TRUE;
}

void CMainThread::JoinRestart()
{
    HANDLE thread;
    {
        std::lock_guard<std::mutex> guard(restartLock_);
        if (restartCancel_)
            SetEvent(restartCancel_);  // also refuses later restarts
        thread = restartThread_;
        restartThread_ = nullptr;
    }
    if (thread) {
        WaitPumping(thread);
        sys_->CloseHandle(thread);
    }
}

bool CMainThread::IsRestartRunning()
{
    std::lock_guard<std::mutex> guard(restartLock_);
    return restartInProgress_;
}
