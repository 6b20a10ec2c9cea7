// upload_results.cpp - CUploadThread: the results of the SMTP sender, the
// moves into the undeliverable folder and the clean of the queue folder
// (see upload_thread.h).
#include "gateway/upload_thread.h"
#include "gateway/job_names.h"

#include "helpers/error_text.h"
#include "helpers/hlp_c.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/resource_format.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "service/utilities_interface.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

namespace {

constexpr UINT kMsgUploadProgress = 2054;
constexpr char16_t kStatusSent[] = u"Success - Message uploaded.";

// NameAndExtension - the key (the name cut at its last dot) and the
// extension (after it); a name without dot is both.
void NameAndExtension(const std::string &name, std::string &key, std::string &extension)
{
    size_t dot = name.rfind('.');
    key = dot == std::string::npos ? name : name.substr(0, dot);
    extension = dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string FileNameOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CUploadThread::OnProcessingQueuedFile(const char *name)
{
    (void)name;
    if (IsStopRequested()) {
        if (sender_)
            sender_->Interrupt();
        interrupted_ = true;
        return;
    }
    std::string format;
    LoadServiceString(kMsgUploadProgress, format);
    char text[512];
    if (FormatTakes(format.c_str(), "u"))
        std::snprintf(text, sizeof text, format.c_str(), unsigned(queueIndex_));
    else
        std::snprintf(text, sizeof text, "%s %u", format.c_str(), unsigned(queueIndex_));
    status_->SetUploadStatusText(text);
    ServiceLogInfo("UploadThread: uploading message through SMTP.");
}

/*
 * OnQueuedFileDone - settle one file by the mode of the run: the queue of a
 * job run holds files built from jobs, that of a queued run ready-made
 * files, whatever extension the component reports.
 */
void CUploadThread::OnQueuedFileDone(const char *name, BYTE failed)
{
    if (failed && interrupted_)
        return;
    ++queueIndex_;
    std::string key, extension;
    NameAndExtension(name ? name : "", key, extension);
    QueuedMailRecord record;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        auto found = queue_.find(key);
        if (found == queue_.end())
            return;
        record = std::move(found->second);
        queue_.erase(found);
    }
    if (failed) {
        std::string status = " Failed - " + sender_->GetLastErrorText("Email not sent.");
        WriteSmtpLog(record.sender, record.recipients, record.subject, Utf8ToUtf16(status).c_str());
        if (queuedMode_)
            MoveFailedToUndeliverable(record.jobPath);
        else
            MoveToUndeliverable(record.jobPath);
        return;
    }
    // The job is in the sent record before the next message goes, or, when
    // it cannot be, taken apart before: a kill sends at most one accepted
    // message again (a ready-made file was removed by the sender).
    if (!queuedMode_) {
        if (sentRecord_.Note(record.jobPath)) {
            handOff_.HandMarked(record.jobPath);
        } else {
            if (errno != ENOENT && !sentRecordFault_) {   // a job gone meanwhile is no fault of the record
                sentRecordFault_ = true;
                ServiceLogWarning("UploadThread: the record of sent jobs cannot be written: %s; each sent job is "
                                  "taken apart before the next message",
                                  velthlps::ErrnoTextWithNumber(errno).c_str());
            }
            handOff_.Hand(record.jobPath);
            handOff_.WaitTaken();
        }
        // Once no more than a batch is left to send, the batches follow the
        // pace of the sending: what is left to discard when the last message
        // is sent, and so what the run waits for at its end, is small.
        if (buildNames_.size() < size_t(queueIndex_) + kDiscardBatch)
            discarder_.Hurry();
    }
    WriteSmtpLog(record.sender, record.recipients, record.subject, kStatusSent);
}

// FinishDiscards - every sent job discarded; then the run's sent record,
// which names only such jobs, goes, or keeps those still in place.
void CUploadThread::FinishDiscards()
{
    handOff_.WaitTaken();
    discarder_.Wait();
    if (!sentRecord_.End())
        TellRecordFault("cannot be settled", queueFolder_ + (retry_ ? kSentRecordUndeliverable : kSentRecord), errno);
}

/*
 * TellRecordFault - a sent record that could not be read or rewritten, told
 * of once until FinishRecordedSends settles every record again.
 */
void CUploadThread::TellRecordFault(const char *what, const std::string &record, int err)
{
    if (recordReadFault_)
        return;
    recordReadFault_ = true;
    ServiceLogError("UploadThread: the record of sent jobs [%s] %s: %s; no job it names is sent or forgotten, "
                    "and it is tried again on the next passes",
                    record.c_str(), what, velthlps::ErrnoTextWithNumber(err).c_str());
}

/*
 * StartSentRecord - the sent record of the job run's folder, after the lines
 * of the jobs left recorded; without one, each sent job is taken apart
 * before the next message (OnQueuedFileDone). A record that could not be
 * written is told of once, and once when one can be made again.
 */
void CUploadThread::StartSentRecord()
{
    const std::string record = queueFolder_ + (retry_ ? kSentRecordUndeliverable : kSentRecord);
    if (!sentRecord_.Start(record, buildFolder_)) {
        if (!sentRecordFault_) {
            sentRecordFault_ = true;
            ServiceLogWarning("UploadThread: the record of sent jobs [%s] cannot be made: %s; each sent job is "
                              "taken apart before the next message",
                              record.c_str(), velthlps::ErrnoTextWithNumber(errno).c_str());
        }
        return;
    }
    if (sentRecordFault_) {
        sentRecordFault_ = false;
        ServiceLogInfo("UploadThread: the record of sent jobs can be written again");
    }
}

/*
 * FinishRecordedSends - the jobs that a run cut short (a kill) had sent, as
 * the sent records of the in and the undeliverable folder name them, taken
 * apart, unsent, before the queue folder is cleaned and before any job is
 * listed. Each record then keeps only the jobs that could not be taken
 * apart (their folder refused the change): this run never sends them
 * (recordedLeft_), a later one tries again. Each such job is told of once
 * while it stays, and once when it goes. False when a record cannot be
 * read or settled now: nothing is sent until it can be.
 */
bool CUploadThread::FinishRecordedSends()
{
    recordedLeft_.clear();
    const std::pair<std::string, std::string> records[] = {
        {queueFolder_ + kSentRecord, config_->GetInDir()},
        {queueFolder_ + kSentRecordUndeliverable, UndeliverableFolder()},
    };
    for (const auto &[record, folder] : records) {
        CSentRecord::Reading sent;
        if (!CSentRecord::Recorded(record, folder, sent)) {
            TellRecordFault("cannot be read", record, errno);
            return false;
        }
        if (sent.refused)
            ServiceLogWarning("UploadThread: the record of sent jobs [%s] holds %zu lines that name no job of [%s]; "
                              "they are ignored",
                              record.c_str(), sent.refused, folder.c_str());
        for (const std::string &job : sent.jobs) {
            if (!recordedTold_.count(job))
                ServiceLogInfo("UploadThread: [%s] was sent by a run that was cut short; it is discarded, not sent "
                               "again",
                               job.c_str());
            handOff_.Hand(job);
        }
        handOff_.WaitTaken();
        discarder_.Wait();
        CSentRecord::Reading left;
        if (!CSentRecord::Settle(record, folder, &left)) {
            TellRecordFault("cannot be settled", record, errno);
            return false;
        }
        for (const std::string &job : left.jobs) {
            recordedLeft_.insert(job);
            if (recordedTold_.insert(job).second)
                ServiceLogError("UploadThread: [%s] was sent, but cannot be taken apart now; it stays recorded as "
                                "sent, is not sent again, and is taken apart once it can be",
                                job.c_str());
        }
    }
    for (auto told = recordedTold_.begin(); told != recordedTold_.end();) {
        if (recordedLeft_.count(*told)) {
            ++told;
            continue;
        }
        ServiceLogInfo("UploadThread: [%s], recorded as sent, is taken apart", told->c_str());
        told = recordedTold_.erase(told);
    }
    if (recordReadFault_) {
        recordReadFault_ = false;
        ServiceLogInfo("UploadThread: the records of sent jobs can be read and settled again");
    }
    return true;
}

bool CUploadThread::MoveTarget(const std::string &folder, const std::string &path, const char *prefix, int attempt,
                               char *target, int size)
{
    if (attempt == 0)
        return std::snprintf(target, size_t(size), "%s/%s", folder.c_str(), SettledJobName(path, prefix).c_str()) <
               size;
    char name[64];
    return velthlps::hlp_c::generatefilenameA(folder.c_str(), "sfm", name, sizeof name, target, size, prefix);
}

/*
 * MoveToUndeliverable - a job that failed goes to the undeliverable folder
 * under the name "mta" + 32 hex digits + ".sfm" that follows from its own
 * (SettledJobName: a move cut by a kill is joined again by the next); a
 * job of a retry run is there already and stays. The move never replaces a
 * file: a name taken gives another try with a new random name.
 */
void CUploadThread::MoveToUndeliverable(const std::string &path)
{
    if (retry_)
        return;
    std::string folder = UndeliverableFolder();
    for (int attempt = 0; attempt < 16; ++attempt) {
        char target[1024];
        if (!MoveTarget(folder, path, "mta", attempt, target, sizeof target))
            break;
        ServiceLogInfo("UploadThread: moving to undeliverable[%s]", target);
        if (MoveFaxFrmtFile(path.c_str(), target))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    ServiceLogError("UploadThread: cannot move [%s] to undeliverable, err[%d]; it stays", path.c_str(),
                    int(GetLastError()));
}

/*
 * MoveIntoUndeliverable - a ready-made file into the undeliverable folder as
 * "<name>.queued", or under a new "mta" name when that one is taken.
 */
bool CUploadThread::MoveIntoUndeliverable(const std::string &path, const std::string &name)
{
    std::string folder = UndeliverableFolder();
    std::string target = folder + "/" + name;
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (MoveFileA(path.c_str(), target.c_str()))
            return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
        char generated[64], generatedPath[1024];
        if (!velthlps::hlp_c::generatefilenameA(folder.c_str(), "queued", generated, sizeof generated, generatedPath,
                                                sizeof generatedPath, "mta"))
            break;
        target = generatedPath;
    }
    ServiceLogError("UploadThread: cannot move [%s] to undeliverable, err[%d]; it stays", path.c_str(),
                    int(GetLastError()));
    return false;
}

/*
 * MoveFailedToUndeliverable - the component gave the file that failed the
 * extension "failed" (or kept its name when such a file existed); it goes
 * back as "*.queued" to be found by the next retry run.
 */
void CUploadThread::MoveFailedToUndeliverable(const std::string &path)
{
    std::string name = FileNameOf(path);
    std::string failedPath = path.substr(0, path.rfind('.')) + ".failed";
    if (velthlps::hlp_c::fileexistsA(failedPath.c_str()))
        MoveIntoUndeliverable(failedPath, name);
    else if (velthlps::hlp_c::fileexistsA(path.c_str()))
        MoveIntoUndeliverable(path, name);
}

// MoveJobsToUndeliverable, MoveQueuedToUndeliverable - what is left in the
// queue once no builder runs.
void CUploadThread::MoveJobsToUndeliverable()
{
    std::lock_guard<std::mutex> hold(queueLock_);
    for (const auto &entry : queue_)
        MoveToUndeliverable(entry.second.jobPath);
    queue_.clear();
}

// A ready-made file a stop cut short carries the extension "failed" by now.
void CUploadThread::MoveQueuedToUndeliverable()
{
    std::lock_guard<std::mutex> hold(queueLock_);
    for (const auto &entry : queue_)
        MoveFailedToUndeliverable(entry.second.jobPath);
    queue_.clear();
}

/*
 * CleanQueueFolder - an empty queue folder for the run (a folder of our
 * own: KeepOwnFolder made sure of it; every step here is taken below the
 * in folder's held descriptor, so none acts through a link put in its
 * place meanwhile). Files left by an earlier run that was cut short are
 * scratch files built from jobs only when that run's marker says so (their
 * jobs are still in place, so they are dropped); the sent records stay. Every other queued mail
 * file, of a ready-made run or of no known run, goes back to the
 * undeliverable folder, never deleted; one that cannot be moved ends the
 * run.
 */
bool CUploadThread::CleanQueueFolder()
{
    std::string folder = queueFolder_.substr(0, queueFolder_.size() - 1);
    bool readyMade = velthlps::hlp_c::fileexistsA((queueFolder_ + kReadyMadeMarker).c_str());
    bool jobBuilt = velthlps::hlp_c::fileexistsA((queueFolder_ + kJobRunMarker).c_str());
    if (readyMade || !jobBuilt) {
        for (const char *mask : {"*.queued", "*.failed"})
            for (const std::string &name : ListFiles(folder, mask)) {
                std::string key = name.substr(0, name.rfind('.'));
                if (readyMade)
                    ServiceLogInfo("UploadThread: recovering [%s] to undeliverable", name.c_str());
                else
                    ServiceLogWarning("UploadThread: [%s] in the queue folder belongs to no known run; kept in "
                                      "undeliverable", name.c_str());
                // A file that cannot be moved back must not be deleted below.
                if (!MoveIntoUndeliverable(queueFolder_ + name, key + ".queued"))
                    return false;
            }
    }
    if (!EmptyQueueFolder()) {
        ServiceLogError("UploadThread: failed to clean the directory [%s] with err[%d]", folder.c_str(),
                        int(GetLastError()));
        return false;
    }
    return true;
}

/*
 * EmptyQueueFolder - every file of the queue folder removed but the sent
 * records (the jobs they name stay recorded until taken apart); false, the
 * last error set, when a file stays.
 */
bool CUploadThread::EmptyQueueFolder()
{
    bool empty = true;
    for (const std::string &name : ListFiles(queueFolder_.substr(0, queueFolder_.size() - 1), "*")) {
        if (name == kSentRecord || name == kSentRecordUndeliverable)
            continue;
        if (velt::platform::EntryUnlink(queueFolder_ + name) != 0 && errno != ENOENT) {
            SetLastErrorFromErrno();
            empty = false;
        }
    }
    return empty;
}

/*
 * MarkQueueFolder - the run's marker made in the queue folder and flushed
 * with the folder, before anything enters it; false (nothing is sent this
 * run) when that fails: a link, FIFO or folder in its place is never
 * written through or waited on (WriteFlushedFile), the failure is logged
 * once until a marker can be made again.
 */
bool CUploadThread::MarkQueueFolder(const char *marker)
{
    std::string path = queueFolder_ + marker;
    if (velt::platform::WriteFlushedFile(path, "", 0600)) {
        if (markerFaults_.erase(path))
            ServiceLogInfo("UploadThread: the marker [%s] can be made again", path.c_str());
        return true;
    }
    if (markerFaults_.insert(path).second)
        ServiceLogError("UploadThread: cannot make the marker [%s], err[%d]; nothing is sent until it can be",
                        path.c_str(), int(Win32ErrorFromErrno(errno)));
    return false;
}
