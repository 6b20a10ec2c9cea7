// result_mail.cpp - CUploadThread::BuildMessage: one result job becomes one
// MIME message with the loop-protection and product headers, its body and
// attachments, written to the queue folder as a queued mail file.
//
// A passing fault of the machine (full disk, I/O error) leaves the job where
// it is for a later pass; only a job the mail cannot be built from goes to
// the undeliverable folder.
//
// Queued mail file: "MAIL FROM:<a>" CR LF, "RCPT TO:<b>" CR LF per
// recipient, "DATA" CR LF, the message as its Save writes it (dot-stuffed),
// CR LF "." CR LF. A file cut short by a failure or a crash is never sent:
// the component refuses a file without its final dot line.
//
// Staging. A tagged attachment is copied into "staging/<job stem>" beside
// the job. Both folders are the MTA's own (KeepOwnFolder), and every
// create, copy and remove there goes by the file layer's descriptors below
// the in folder: a link put in place of either, even in the middle of a
// build, is never followed, so nothing outside them is made or removed.
#include "gateway/upload_thread.h"

#include "gateway/passing_faults.h"

#include "helpers/hlp_c.h"
#include "helpers/stream_on_file_with_offset.h"
#include "platform/com/comerror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/jobfile/job_storage.h"
#include "platform/files/text_convert.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "service/utilities_interface.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

namespace {

constexpr UINT kMsgUploadFailed = 4097;
constexpr int kMaxAttachments = 64;
constexpr DWORD kReportFlagsFax = 0x100;
constexpr DWORD kJobFlagHtml = 0x200000;
constexpr DWORD kJobFlagRichText = 0x80;

// WriteBytes - the whole text into the stream; throws the HRESULT of a
// failed or short write.
void WriteBytes(IStream *stream, const std::string &text)
{
    ULONG done = 0;
    HRESULT hr = stream->Write(text.data(), ULONG(text.size()), &done);
    if (FAILED(hr))
        throw ComError(hr);
    if (done != text.size())
        throw ComError(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
}

std::string ContentTypeOf(DWORD flags)
{
    const char *type = (flags & kJobFlagHtml)       ? "text/html"
                       : (flags & kJobFlagRichText) ? "text/richtext"
                                                    : "text/plain";
    return std::string(type) + "; charset=\"utf-8\"";
}

// FolderPart, NamePart - `path` cut at its last '/'.
std::string FolderPart(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string NamePart(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasStagingTag(const std::string &path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot, kStagingTag) == 0;
}

}  // namespace

/*
 * BuildMessage - see the header. Failures of the message library and of the
 * file write arrive as exceptions and are settled here.
 */
void CUploadThread::BuildMessage(CFaxFrmtMessage *job)
{
    try {
        std::u16string faxDomain = Utf8ToUtf16(config_->GetDomainFax());
        ServiceLogInfo("UploadThread: creating CMimeMessage object. [0.0]");
        HRESULT hr = message_->Create();
        if (FAILED(hr)) {
            ServiceLogError("CUploadThread: failed to create instance of MIME message[0x%x]", unsigned(hr));
            return;
        }
        const char16_t *subject = job->GetSubject();
        message_->SetSubject(subject ? subject : u"");
        const char16_t *shown = message_->GetSubject();
        ServiceLogInfo("UploadThread: subject[%s]", Utf16ToUtf8(shown ? shown : u"").c_str());

        // Loop protection.
        if (config_->m_noLoopHeaders.load() == 0) {
            message_->SetHeaderA("Precedence", "bulk");
            if (config_->m_installMode.load() != 3) {
                std::u16string errorsTo;
                ComposeAddress(errorsTo, nullptr, nullptr, u"errors", faxDomain.c_str(), true);
                message_->SetHeaderW("Errors-To", errorsTo.c_str());
            }
        }

        // Addresses.
        std::string envelope;
        std::u16string senderText, from, to;
        ConstructSenderAddress(job, senderText);
        GetSenderAddress(job, senderText, from, envelope);
        message_->SetFrom(from.c_str());
        ConstructRecipientAddresses(job, to, envelope);
        if (to.empty()) {
            // No address to mail it to will appear by waiting: the job leaves
            // the folder, so it is neither reopened nor logged again.
            message_->Close();
            status_->Log("No recipients found while creating report for upload.");
            ServiceLogInfo("UploadThread: no recipients. [0.5]");
            MoveToUnprocessed(job->GetFilePath(), "no usable recipient address");
            return;
        }
        message_->SetTo(to.c_str());

        // Product header.
        const char16_t *jobSender = job->GetSender();
        std::u16string sender = jobSender ? jobSender : u"";
        for (auto &c : sender)
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - 32);
        if (job->GetReportFlags() == kReportFlagsFax)
            message_->SetHeaderW("X-Velt-Quorvel", u"FAX");
        else if (sender.find(u"SMS") != std::u16string::npos)
            message_->SetHeaderW("X-Velt-Quorvel", u"SMS");

        SetMessageBody(job);
        WriteQueuedFile(job, envelope);
        message_->Close();
        waiting_.Taken(job->GetFilePath());
        if (buildOutage_.exchange(false))
            ServiceLogInfo("UploadThread: result mails can be built again");
    } catch (const ComError &e) {
        if (IsEntryHeld(e.Error())) {
            // A file of the job in use, locked or refused by its owner: this
            // job waits, unsent and in place; the jobs after it go on.
            message_->Close();
            waiting_.Waits(job->GetFilePath(), "a file of the job cannot be read", e.Error());
        } else if (IsPassingFault(e.Error())) {
            KeepForLater(job, e);
        } else {
            ServiceLogError("UploadThread: COM error: %s", FaultText(e.Error()).c_str());
            FailBuild(job, "Failed - Email not created: " + e.DescriptionA());
        }
    } catch (const CEmailMessageException &e) {
        ServiceLogError("UploadThread: %s", e.Text().c_str());
        FailBuild(job, "Failed - Email not created.");
    } catch (const CStoredFileRefused &e) {
        message_->Close();
        SetAside(job->GetFilePath(), std::string("job [") + job->GetFilePath() + "] stores [" + e.path + "], which is " +
                                         e.refusal);
    }
    // Staged copies are only needed until the message is written.
    if (!stagingFolder_.empty()) {
        if (!velt::platform::RemoveTree(stagingFolder_))
            ServiceLogWarning("UploadThread: failed to remove the staging folder[%s], err[%d]",
                              stagingFolder_.c_str(), int(Win32ErrorFromErrno(errno)));
        velt::platform::EntryRemoveFolder(FolderPart(stagingFolder_));  // only when no other job uses it
        stagingFolder_.clear();
    }
}

/*
 * RemoveStagingLeftOvers - called at start, when no result mail is being
 * built: whatever the staging folders still hold was left by a build that a
 * crash cut. They hold copies only (every original stays in its job's
 * storage), so they go, removed by descriptors: no link inside is followed
 * and no mount crossed. A staging folder that is not ours (a link to
 * elsewhere, a file, someone else's folder) is set aside as it is, never
 * entered.
 */
void CUploadThread::RemoveStagingLeftOvers()
{
    const std::string in = config_->GetInDir();
    if (in.empty())
        return;
    for (const std::string &folder : {in + "/staging", UndeliverableFolder() + "/staging"}) {
        struct stat st {};
        if (velt::platform::EntryStat(folder, &st) != 0)
            continue;   // none, or not to be reached safely: nothing is done through it
        bool renewed = false;
        if (!KeepOwnFolder(folder, &renewed))
            continue;
        if (velt::platform::RemoveTree(folder)) {
            if (!renewed)
                ServiceLogWarning("UploadThread: removed the staging folder[%s] a cut build left", folder.c_str());
        } else {
            ServiceLogWarning("UploadThread: failed to remove the staging folder[%s] a cut build left, err[%d]",
                              folder.c_str(), int(Win32ErrorFromErrno(errno)));
        }
    }
}

// FailBuild - log the job's failure and move it to the undeliverable folder.
void CUploadThread::FailBuild(CFaxFrmtMessage *job, const std::string &status)
{
    status_->LogMessage(kMsgUploadFailed);
    const WCHAR *from = message_->GetFrom();
    const WCHAR *to = message_->GetTo();
    const WCHAR *subject = message_->GetSubject();
    WriteSmtpLog(from ? from : u"", to ? to : u"", subject ? subject : u"", Utf8ToUtf16(status).c_str());
    MoveToUndeliverable(job->GetFilePath());
    message_->Close();
}

/*
 * KeepForLater - a passing fault (full disk, I/O error, no descriptor or
 * memory left) while the mail was built or written is no fault of the job:
 * it stays where it is, with no "smtpin" line, and this run builds no more
 * (the jobs after it would meet the same fault); the next pass tries again.
 * Logged once until a mail is built again.
 */
void CUploadThread::KeepForLater(CFaxFrmtMessage *job, const ComError &e)
{
    message_->Close();
    if (!buildOutage_.exchange(true))
        ServiceLogError("UploadThread: cannot build the mail of [%s] for now: %s; it and the jobs after it "
                        "wait for a later pass",
                        job->GetFilePath(), FaultText(e.Error()).c_str());
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        cancelBuild_ = true;
    }
    queueChanged_.notify_all();
}

/*
 * SetMessageBody - the body file and up to 64 attachments. A tagged
 * attachment is copied (not moved) under its untagged name into a staging
 * folder of this job's own, so the job keeps it for a retry.
 */
void CUploadThread::SetMessageBody(CFaxFrmtMessage *job)
{
    std::string jobPath = velt::platform::NativePath(job->GetFilePath());
    std::string jobName = NamePart(jobPath);
    std::string stagingRoot = FolderPart(jobPath) + "/staging";
    std::string folder = stagingRoot + "/" + jobName.substr(0, jobName.rfind('.'));
    // Until the folder cannot be made; made only when a tagged file needs
    // it, and never for a name without a stem of its own ("..").
    bool staging = IsUsableJobName(jobName);

    std::string storage = velt::jobfile::StorageFolderOf(jobPath);
    std::vector<std::string> staged, others;
    for (int index = 0; index < kMaxAttachments; ++index) {
        const char *path = job->GetAttachmentPath(index);
        struct stat st {};
        // Only a missing file is left out: a link, or a link on the way, is
        // refused when it is opened.
        if (!path || (velt::platform::EntryStat(path, &st) != 0 && errno == ENOENT))
            continue;
        if (staging && HasStagingTag(path) && stagingFolder_.empty()) {
            // Both folders are ours (anything else in their place is set
            // aside); what a build of this job that ended half-way left
            // would refuse the copies below, so the job's folder is made
            // afresh. When that fails the tagged files go as they are.
            if (KeepOwnFolder(stagingRoot) && KeepOwnFolder(folder) && velt::platform::RemoveTree(folder) &&
                KeepOwnFolder(folder)) {
                stagingFolder_ = folder;
            } else {
                ServiceLogWarning("UploadThread: failed to create staging folder[%s] with err[%d]", folder.c_str(),
                                  int(Win32ErrorFromErrno(errno)));
                staging = false;
            }
        }
        if (staging && HasStagingTag(path)) {
            std::string name = NamePart(path);
            std::string target = stagingFolder_ + "/" + name.substr(0, name.rfind('.'));
            try {
                StageCopy(storage, path, target);
                staged.push_back(target);
                continue;
            } catch (const ComError &e) {
                SetLastError(static_cast<DWORD>(e.Error() & 0xFFFF));
            }
            // A full disk, or a file held by its owner, must not send the
            // attachment under its tagged name.
            if (!IsMailFault(HRESULT_FROM_WIN32(GetLastError())))
                throw ComError(HRESULT_FROM_WIN32(GetLastError()));
            ServiceLogError("UploadThread: failed to move file[%s] to staging area[%s], err[%d]", path, target.c_str(),
                            int(GetLastError()));
        }
        others.push_back(path);
    }
    std::vector<std::string> attachments(staged.rbegin(), staged.rend());
    attachments.insert(attachments.end(), others.begin(), others.end());

    const char *body = job->GetBodyFile();
    if (!body)
        throw CEmailMessageException("no body file present");
    ServiceLogInfo("UploadThread: setting message body text[%s]", body);
    message_->SetFileOpener([this, storage](const std::string &path) { return OpenStoredFile(storage, path); });
    message_->SetBody(ContentTypeOf(job->GetFlags()).c_str(), body, &attachments);
}

/*
 * OpenStoredFile - a body or attachment file for SetBody: inside the job's
 * storage folder, or inside its staging folder for a staged copy; a refused
 * one ends the build (CStoredFileRefused).
 */
HANDLE CUploadThread::OpenStoredFile(const std::string &storage, const std::string &path)
{
    bool staged = !stagingFolder_.empty() && path.compare(0, stagingFolder_.size() + 1, stagingFolder_ + "/") == 0;
    std::string refusal;
    int fd = velt::platform::OpenSharedFileBeneath(staged ? stagingFolder_ : storage, path, refusal);
    if (!refusal.empty())
        throw CStoredFileRefused{path, refusal};
    return fd < 0 ? INVALID_HANDLE_VALUE : velt::platform::SharedFileHandle(fd, path, FILE_SHARE_READ);
}

/*
 * StageCopy - the stored file `path`, opened inside the job's storage, is
 * copied into the new file `target` (never over an entry, never through a
 * link). A refused file throws CStoredFileRefused; a failure throws its
 * HRESULT as a COM error and leaves no copy.
 */
void CUploadThread::StageCopy(const std::string &storage, const std::string &path, const std::string &target)
{
    HANDLE in = OpenStoredFile(storage, path);
    if (in == INVALID_HANDLE_VALUE)
        throw ComError(HresultFromLastError());
    DWORD err = ERROR_SUCCESS;
    int out = velt::platform::EntryOpen(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (out < 0)
        err = Win32ErrorFromErrno(errno);
    char buffer[65536];
    for (DWORD got = 0; err == ERROR_SUCCESS;) {
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr))
            err = GetLastError() ? GetLastError() : ERROR_CANTREAD;
        else if (got == 0)
            break;
        else if (!velt::platform::WriteAll(out, buffer, got))
            err = Win32ErrorFromErrno(errno);
    }
    CloseHandle(in);
    if (out >= 0 && ::close(out) != 0 && err == ERROR_SUCCESS)
        err = Win32ErrorFromErrno(errno);
    if (err == ERROR_SUCCESS)
        return;
    if (out >= 0)
        velt::platform::EntryUnlink(target);
    throw ComError(HRESULT_FROM_WIN32(err));
}

/*
 * WriteQueuedFile - the queued mail file of the job under its key, and its
 * record in the queue map. The file is scratch: its job stays in place until
 * the server took the message, and the next run's clean drops what a crash
 * left, so it is written without a flush. It is written as "<key>.part" and
 * takes its name "<key>.queued", which the sender lists, only when whole,
 * together with its record. A failed write or rename throws its HRESULT as
 * a COM error and removes the file.
 */
void CUploadThread::WriteQueuedFile(CFaxFrmtMessage *job, const std::string &envelope)
{
    QueuedMailRecord record;
    record.jobPath = job->GetFilePath();
    const WCHAR *from = message_->GetFrom(), *to = message_->GetTo(), *subject = message_->GetSubject();
    record.sender = from ? from : u"";
    record.recipients = to ? to : u"";
    record.subject = subject ? subject : u"";
    std::string name = NamePart(record.jobPath);
    std::string key = name.substr(0, name.rfind('.'));
    std::string queued = queueFolder_ + key + ".queued";
    std::string path = queueFolder_ + key + ".part";

    // A file made ahead, when one is ready, saves creating it here. It is
    // new and empty, so it is opened as it is: truncating a file marks it
    // for an early flush when it is closed.
    bool placed = fileStock_.Place(path);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              placed ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (placed)
            DeleteFileA(path.c_str());
        throw ComError(HRESULT_FROM_WIN32(err));
    }
    CStreamOnFileWithOffset stream;
    stream.AttachHandle(file);
    try {
        WriteBytes(&stream, envelope + "DATA\r\n");
        HRESULT hr = message_->Save(&stream);
        if (FAILED(hr))
            throw ComError(hr);
        WriteBytes(&stream, "\r\n.\r\n");
        hr = stream.CloseFile();
        if (FAILED(hr))
            throw ComError(hr);
    } catch (...) {
        stream.CloseFile();
        DeleteFileA(path.c_str());
        throw;
    }
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (velt::platform::EntryRename(path, queued, 0) != 0) {
            int err = errno;
            DeleteFileA(path.c_str());
            throw ComError(HRESULT_FROM_WIN32(Win32ErrorFromErrno(err)));
        }
        queue_[key] = record;
        ++built_;
    }
    queueChanged_.notify_all();
}
