// upload_thread.cpp - CUploadThread's passes: the retry countdown, the sweep
// of jobs without recipients and the send run (see upload_thread.h). The
// send results and the moves are in upload_results.cpp, the building of one
// mail in result_mail.cpp.
#include "gateway/upload_thread.h"
#include "gateway/job_names.h"

#include "gateway/passing_faults.h"
#include "gateway/sent_storages.h"
#include "helpers/hlp_c.h"
#include "platform/files/entry_names.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "service/utilities_interface.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

namespace {

enum : UINT {
    kStatusIdle = 2050,
    kStatusSending = 2053,
    kStatusSweeping = 2062,
    kMsgUploadFailed = 4097,
};

// TLS start modes of the component.
enum : int { kTlsAutomatic = 0, kTlsExplicit = 2, kTlsNone = 3 };

constexpr LONG kFlagTlsAutomatic = 0x10000;
constexpr LONG kFlagTlsExplicit = 0x20000000;
constexpr LONG kFlagAuthentication = 0x20000;
constexpr LONG kFlagSecondMechanism = 0x40000;

// What the sending tells of in the service log: an outage of the SMTP
// server (no file of a run got a result) once when it starts and once when
// it ends, whatever the passes in between meet; a stop once per run.
constexpr char kLogServerOutage[] = "UploadThread: irreversible error processing emails queue: %s; the mails are "
                                    "tried again, this is told once until the server takes mail again";
constexpr char kLogServerBack[] = "UploadThread: the SMTP server takes mail again";
constexpr char kLogSendingStopped[] = "UploadThread: sending stopped; the mails not sent stay for the next run";

constexpr int kRecipientProbe = 256;
constexpr int kSendInterrupted = 301;  // the component's result after Interrupt

// KindOf - what the entry at `path` is, for a log line.
const char *KindOf(const std::string &path)
{
    struct stat st {};
    if (velt::platform::EntryStat(path, &st) != 0)
        return "an entry gone since";
    return S_ISDIR(st.st_mode) ? "a folder of another user" : velt::platform::EntryKind(st.st_mode);
}

}  // namespace

CUploadThread::CUploadThread(CMtaConfig *config, IUtilities *utilities, IStatusInterface *status,
                             IEmailMessageEx *message)
    : borrowedMessage_(message != nullptr), config_(config), message_(message), utilities_(utilities),
      status_(status)
{
    if (!message_)
        message_ = new CEmailMessageEx();
}

CUploadThread::~CUploadThread()
{
    Close();
    EndBuilder(false);
    if (!borrowedMessage_)
        delete message_;
}

BOOL CUploadThread::StartWork()
{
    utilities_->LoadResources();
    retryCountdown_ = 2;
    interrupted_ = false;
    // The undeliverable folder exists from the start, so that no move into it
    // can fail for want of it.
    KeepOwnFolder(UndeliverableFolder());
    RemoveStagingLeftOvers();
    // What a kill left of a sent job's discard goes before any job is read.
    if (!config_->GetInDir().empty())
        for (const std::string &folder : {config_->GetInDir(), UndeliverableFolder()})
            RemoveSentLeftOvers(folder, sentTold_);
    ServiceLogInfo("UploadThread: started.");
    return TRUE;
}

void CUploadThread::EndWork() { ServiceLogInfo("UploadThread: stopped."); }

/*
 * InterruptWaits - the flag first: the file the interrupted wait cuts short
 * reports a failure that must leave its job alone (OnQueuedFileDone). A
 * stop before the run's sender exists is seen by SendQueue.
 */
void CUploadThread::InterruptWaits()
{
    std::lock_guard<std::mutex> hold(senderLock_);
    interrupted_ = true;
    if (sender_)
        sender_->Interrupt();
}

// ReplaceSender - the run's sender (null: none), the one before deleted.
void CUploadThread::ReplaceSender(ISmtpSender *sender)
{
    ISmtpSender *old;
    {
        std::lock_guard<std::mutex> hold(senderLock_);
        old = sender_;
        sender_ = sender;
    }
    DeleteSmtpSender(old);
}

LONG CUploadThread::RetryPasses(LONG minutes, LONG intervalMs)
{
    if (intervalMs <= 0)
        return 10;
    return LONG(int64_t(minutes) * 60000 / intervalMs);
}

/*
 * DoWork - one pass. Nothing thrown inside a pass leaves it: the job that
 * was being handled stays where it is for a later pass.
 */
void CUploadThread::DoWork()
{
    takeFaulted_ = false;
    try {
        if (!config_->Load(nullptr))
            ServiceLogError("UploadThread: failed to reload MTA config");
        bool retry = false;
        if (--retryCountdown_ <= 0) {
            retry = true;
            retryCountdown_ = RetryPasses(config_->m_processUndeliverableTime.load(), interval.load());
        }
        // Every pass may move jobs into the undeliverable folder; a retry
        // pass lists it.
        KeepOwnFolder(UndeliverableFolder());
        if (HasJobFiles(retry)) {
            ProcessUnprocessedFolder();
            UploadMessages(retry, false);
        }
        if (HasQueuedFiles(retry))
            UploadMessages(retry, true);
    } catch (const std::exception &e) {
        ServiceLogError("UploadThread: pass ended by an error: %s", e.what());
    } catch (...) {
        ServiceLogError("UploadThread: pass ended by an unknown error");
    }
    // Jobs sent before an error ended the pass are discarded all the same.
    EndBuilder(false);
    handOff_.WaitTaken();   // the sent files it hands to the stock, too
    fileStock_.Stop();
    waiting_.EndPass();
    try {
        FinishDiscards();
    } catch (...) {
        ServiceLogError("UploadThread: sent jobs not discarded; they will be sent again");
    }
    ReplaceSender(nullptr);
    EndTakeOutage();
    status_->SetUploadStatus(kStatusIdle);
}

/*
 * TakeFault - a folder could not be listed or a job opened for `err`. A
 * passing fault of the machine (no descriptors or memory, an I/O error) is
 * told of once per outage; a file in use, locked or refused (another
 * account's state) waits alone, told of once; one gone is an ordinary wait.
 * True when `err` is such a passing fault.
 */
bool CUploadThread::TakeFault(const char *what, const std::string &path, DWORD err)
{
    const HRESULT hr = HRESULT_FROM_WIN32(err);
    if (IsEntryHeld(hr))
        waiting_.Waits(path, what, hr);
    if (!IsPassingFault(hr))
        return false;
    takeFaulted_ = true;
    if (!takeOutage_.exchange(true))
        ServiceLogError("UploadThread: result jobs wait: %s [%s]: %s; they are tried again on the next passes", what,
                        path.c_str(), FaultText(HRESULT_FROM_WIN32(err)).c_str());
    return true;
}

// EndTakeOutage - a pass that met no such fault ends the outage (one line).
void CUploadThread::EndTakeOutage()
{
    if (!takeFaulted_ && takeOutage_.exchange(false))
        ServiceLogInfo("UploadThread: result jobs can be listed and opened again");
}

std::string CUploadThread::UndeliverableFolder() { return config_->GetUndeliverableFolder(); }

/*
 * KeepOwnFolder - `path` a folder of the MTA's own user before a run uses
 * it: made when missing; a link, file, FIFO or someone else's folder in its
 * place is renamed aside (never followed or entered) and a fresh folder
 * made, logged once. False when it cannot be had, logged once until it can
 * be again: the run does without it.
 */
bool CUploadThread::KeepOwnFolder(const std::string &path, bool *renewed)
{
    std::string aside;
    velt::platform::OwnFolderResult result = velt::platform::OwnFolder(path, kOwnFolderMode, aside);
    int err = errno;
    std::lock_guard<std::mutex> hold(setAsideLock_);
    if (result == velt::platform::OwnFolderResult::kFailed) {
        if (folderFaults_.insert(path).second)
            ServiceLogError("UploadThread: [%s] cannot be made a folder of our own, err[%d]; what needs it waits",
                            path.c_str(), int(Win32ErrorFromErrno(err)));
        return false;
    }
    if (folderFaults_.erase(path))
        ServiceLogInfo("UploadThread: [%s] is a folder of our own again", path.c_str());
    if (renewed)
        *renewed = result == velt::platform::OwnFolderResult::kRenewed;
    if (result == velt::platform::OwnFolderResult::kRenewed)
        ServiceLogWarning("UploadThread: [%s] was %s, not our folder: renamed to [%s], a new one made", path.c_str(),
                          KindOf(aside), aside.c_str());
    return true;
}

/*
 * ListFiles - the names (without folder) of the files of folder matching the
 * mask, in name order. For a mask of jobs or queued files ("*.sfm",
 * "*.queued" ...), a folder or a name no job may have is left out and set
 * aside (IsListedEntryUsable).
 */
std::vector<std::string> CUploadThread::ListFiles(const std::string &folder, const char *mask)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder + "/" + mask).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        TakeFault("the folder cannot be listed", folder, GetLastError());
        return names;
    }
    const bool jobMask = std::strcmp(mask, "*") != 0;
    do {
        bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (jobMask ? IsListedEntryUsable(folder, data.cFileName, isFolder) : !isFolder)
            names.push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

/*
 * IsListedEntryUsable - a listed entry named like a job or queued file may
 * be taken: not a folder, and a name that makes no path but its own (a stem
 * ".." would make the job's staging folder the in folder itself). Anything
 * else is set aside, told of once.
 */
bool CUploadThread::IsListedEntryUsable(const std::string &folder, const std::string &name, bool folderEntry)
{
    if (!IsUsableJobName(name)) {
        std::string path = folder + "/" + name;
        SetAside(path, "[" + path + "] has no name of its own (a control character or bytes that are no UTF-8, "
                       "its stem empty, \".\" or \"..\", or too long), not a job or mail file");
        return false;
    }
    if (folderEntry) {
        std::string path = folder + "/" + name;
        SetAside(path, "[" + path + "] is a folder, not a job or mail file");
        return false;
    }
    return true;
}

BOOL CUploadThread::HasJobFiles(bool retry)
{
    return !ListFiles(retry ? UndeliverableFolder() : config_->GetInDir(), "*.sfm").empty();
}

BOOL CUploadThread::HasQueuedFiles(bool retry)
{
    return !ListFiles(retry ? UndeliverableFolder() : config_->GetInDir(), "*.queued").empty();
}

bool CUploadThread::IsFileInUse(const char *path)
{
    std::string refusal;
    HANDLE h = velt::platform::OpenSharedFileHandle(path, 0, refusal);
    if (!refusal.empty())
        SetAside(path, std::string("[") + path + "] is " + refusal + ", not a job or mail file");
    if (h == INVALID_HANDLE_VALUE) {
        if (refusal.empty())
            TakeFault("a job or mail file cannot be opened", path, GetLastError());
        return true;
    }
    CloseHandle(h);
    return false;
}

/*
 * SetAside - `path` renamed ".bad" or left; told of once either way, the
 * text escaped (EscapedName).
 */
void CUploadThread::SetAside(const std::string &path, const std::string &what)
{
    // The text names entries the fax server named: shown escaped.
    const std::string shown = velt::platform::EscapedName(what);
    std::lock_guard<std::mutex> hold(setAsideLock_);
    switch (setAside_.SetAside(path)) {
    case velt::platform::CSetAsideList::Outcome::kRenamed:
        ServiceLogError("UploadThread: %s: renamed to .bad", shown.c_str());
        break;
    case velt::platform::CSetAsideList::Outcome::kLeft:
        ServiceLogError("UploadThread: %s: left in place and not read", shown.c_str());
        break;
    case velt::platform::CSetAsideList::Outcome::kKnown:
        break;
    }
}

/*
 * ProcessUnprocessedFolder - jobs of the in folder without any recipient
 * move to "unprocessed" beside them under a new name.
 */
void CUploadThread::ProcessUnprocessedFolder()
{
    status_->SetUploadStatus(kStatusSweeping);
    std::string in = config_->GetInDir();
    for (const std::string &name : ListFiles(in, "*.sfm")) {
        if (IsStopRequested())
            break;
        status_->SetRow1005Text(name.c_str());
        std::string path = in + "/" + name;
        if (IsFileInUse(path.c_str()))
            continue;
        CFaxFrmtMessage job;
        if (!OpenJob(job, path))
            continue;
        char16_t probe[kRecipientProbe];
        bool hasRecipient = job.RecipFindInit() && job.RecipFindNext(probe, kRecipientProbe, nullptr);
        job.Close();
        if (hasRecipient)
            continue;
        MoveToUnprocessed(path, "no recipients");
    }
    status_->SetUploadStatus(kStatusIdle);
}

/*
 * OpenJob - open the result job at `path`. A job whose content cannot be
 * used (no job of ours, or one whose body or attachment path is absolute or
 * leaves its storage: ERROR_INVALID_DATA) fails the same way at every try:
 * it is set aside once, with one line, as a job that stores a refused file
 * is. Any other failure is a passing fault or another account's state, told
 * of as such (TakeFault). False when the job is not open.
 */
bool CUploadThread::OpenJob(CFaxFrmtMessage &job, const std::string &path)
{
    if (job.Open(path.c_str()))
        return true;
    const DWORD err = GetLastError();
    if (err == ERROR_INVALID_DATA)
        SetAside(path, "[" + path + "] is no result job that can be used (not a job, or its body or an attachment "
                       "lies outside its storage); not sent");
    else
        TakeFault("a job cannot be read", path, err);
    return false;
}

/*
 * MoveToUnprocessed - a job that can never be mailed goes to "unprocessed"
 * in the in folder under a new name of 32 hex digits, with one log line
 * saying why; the folder is made when it is missing, so the job does not
 * come back on every pass. False (logged) when it stays.
 */
bool CUploadThread::MoveToUnprocessed(const std::string &path, const char *why)
{
    std::string unprocessed = config_->GetInDir() + "/unprocessed";
    if (!KeepOwnFolder(unprocessed)) {
        ServiceLogError("UploadThread: %s, but [%s] has no unprocessed folder to go to; it stays", why, path.c_str());
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        char target[1024];
        if (!MoveTarget(unprocessed, path, "", attempt, target, sizeof target))
            break;
        if (MoveFaxFrmtFile(path.c_str(), target)) {
            ServiceLogInfo("UploadThread: %s, moving to [%s]", why, target);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    ServiceLogError("UploadThread: %s, but [%s] cannot be moved to [%s], err[%d]; it stays", why, path.c_str(),
                    unprocessed.c_str(), int(GetLastError()));
    return false;
}

// ConfigureSender - server, port, TLS and authentication from the settings.
void CUploadThread::ConfigureSender(ISmtpSender *sender)
{
    std::string server = config_->GetSmtpServer();
    LONG port = config_->m_smtpPort.load();
    LONG flags = config_->m_flags.load();
    ServiceLogInfo("UploadThread: settings: server %s:%d", server.c_str(), int(port));
    sender->SetMailServer(server.c_str());
    sender->SetMailPort(port);
    int tls = kTlsNone;
    if (flags & kFlagTlsAutomatic)
        tls = kTlsAutomatic;
    else if (flags & kFlagTlsExplicit)
        tls = kTlsExplicit;
    sender->SetSSLStartMode(tls);
    if (flags & kFlagAuthentication) {
        sender->SetAuthMechanism((flags & kFlagSecondMechanism) ? 2 : 0);
        sender->SetUser(config_->GetSmtpAccount().c_str());
        sender->SetPassword(config_->GetSmtpPassword().c_str());
    }
}

/*
 * UploadMessages - one send run over the in folder, or over the
 * undeliverable folder in a retry run.
 */
void CUploadThread::UploadMessages(bool retry, bool queuedMode)
{
    // Initialize.
    retry_ = retry;
    queuedMode_ = queuedMode;
    interrupted_ = false;
    queueFolder_ = config_->GetInDir() + "/emailqueue/";
    queue_.clear();
    if (!KeepOwnFolder(queueFolder_.substr(0, queueFolder_.size() - 1)))
        return;
    if (!FinishRecordedSends() || !CleanQueueFolder())
        return;

    // List the work.
    std::string scanFolder = retry ? UndeliverableFolder() : config_->GetInDir();
    // A sent job whose file could not be removed stays beside its set-aside
    // storage: it is never read, and goes at a later sweep.
    std::set<std::string> sent;
    if (!queuedMode)
        sent = RemoveSentLeftOvers(scanFolder, sentTold_);
    std::vector<std::string> names = ListFiles(scanFolder, queuedMode ? "*.queued" : "*.sfm");
    // A recorded sent job that could not be taken apart is never sent again.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string &n) {
                                   return sent.count(n) > 0 || recordedLeft_.count(scanFolder + "/" + n) > 0;
                               }),
                names.end());
    if (names.empty())
        return;
    ServiceLogInfo("UploadThread: scanning [%s]", scanFolder.c_str());
    // The marker says, should this run be cut short, what its files are.
    if (!MarkQueueFolder(queuedMode ? kReadyMadeMarker : kJobRunMarker))
        return;
    status_->SetUploadStatus(kStatusSending);
    ReplaceSender(CreateSmtpSender(this));
    if (!sender_)
        return;
    ConfigureSender(sender_);

    // Build the queue: ready-made files are moved in; jobs are built one by
    // one on the builder thread while the files built before are sent.
    buildFolder_ = scanFolder;
    buildNames_.clear();
    buildNext_ = 0;
    if (queuedMode) {
        for (const std::string &name : names) {
            std::string path = scanFolder + "/" + name;
            if (IsFileInUse(path.c_str()))
                continue;
            std::string target = queueFolder_ + name;
            if (MoveFileA(path.c_str(), target.c_str())) {
                waiting_.Taken(path);
                std::lock_guard<std::mutex> hold(queueLock_);
                queue_[name.substr(0, name.rfind('.'))] = QueuedMailRecord{target, u"", u"", u""};
            } else {
                ServiceLogError("UploadThread: cannot move [%s] to the queue, err[%d]", path.c_str(),
                                int(GetLastError()));
            }
        }
    } else {
        buildNames_ = std::move(names);
        fileStock_.Start(queueFolder_);
        sender_->SetIdleWork([this] { return WaitForBuilds(); });
        // A sent file is scratch, deleted by the stock's thread, to which the
        // hand-off thread hands it with the job it was built from; the
        // sender lists no file twice in one ProcessQueue, and every one is
        // gone before the next (SendQueue).
        sender_->SetSentFileRemover([this](const std::string &path) {
            handOff_.HandFile(path);
            return true;
        });
        StartSentRecord();
        StartBuilder();
    }

    // Send it, and settle what is left.
    SendQueue(queuedMode);
    EndBuilder(false);
    handOff_.WaitTaken();   // the sent files it hands to the stock, too
    fileStock_.Stop();
    FinishDiscards();
    if (queuedMode)
        MoveQueuedToUndeliverable();
    else
        EmptyQueueFolder();
    queue_.clear();
    velt::platform::EntryUnlink(queueFolder_ + kReadyMadeMarker);
    velt::platform::EntryUnlink(queueFolder_ + kJobRunMarker);
    ReplaceSender(nullptr);
    ServiceLogInfo("UploadThread: finished processing");
}

/*
 * SendQueue - ProcessQueue until every file had its result. A failure with
 * progress is retried at once; one without progress ends the run, and the
 * files left (in job mode after the jobs not yet built are built) go to the
 * undeliverable folder.
 */
void CUploadThread::SendQueue(bool queuedMode)
{
    queueIndex_ = 1;
    for (;;) {
        if (!WaitForQueue() || IsStopRequested())
            return;
        LONG before = queueIndex_;
        int r = sender_->ProcessQueue(queueFolder_.c_str());
        if (queueIndex_ != before && serverOutage_) {
            serverOutage_ = false;
            ServiceLogInfo(kLogServerBack);
        }
        if (r == 0)
            return;
        if (r == kSendInterrupted && interrupted_) {
            ServiceLogInfo(kLogSendingStopped);
            return;
        }
        if (queueIndex_ == before) {
            // No file got a result: the server, or the way to it, is out.
            if (!serverOutage_) {
                serverOutage_ = true;
                status_->LogMessage(kMsgUploadFailed);
                ServiceLogError(kLogServerOutage, sender_->GetLastErrorText("-").c_str());
            }
            if (queuedMode) {
                MoveQueuedToUndeliverable();
            } else {
                EndBuilder(true);
                MoveJobsToUndeliverable();
            }
            return;
        }
        status_->LogMessage(kMsgUploadFailed);
        ServiceLogError("UploadThread: error sending email: [%d, %s]", r, sender_->GetLastErrorText("-").c_str());
        handOff_.WaitTaken();
        fileStock_.Settle();
    }
}

/*
 * BuildNextJob - the next listed job of a job run, on the builder thread:
 * skipped when in use, else opened and built (unless its custom number is
 * 1). False when no job is left, or a stop was requested after the last one.
 */
bool CUploadThread::BuildNextJob()
{
    if (buildNext_ >= buildNames_.size())
        return false;
    std::string path = buildFolder_ + "/" + buildNames_[buildNext_++];
    if (IsFileInUse(path.c_str()))
        return true;
    CFaxFrmtMessage job;
    if (OpenJob(job, path)) {
        ServiceLogInfo("UploadThread: -------------------------------------------------------------");
        ServiceLogInfo("UploadThread: checking [%s]", path.c_str());
        if (job.GetCustomLong() != 1)
            BuildMessage(&job);
        job.Close();
    }
    if (IsStopRequested())
        buildNext_ = buildNames_.size();
    return true;
}
