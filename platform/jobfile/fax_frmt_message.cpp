// fax_frmt_message.cpp - the job class and the discard and move exports
// (contracts in fax_frmt_message.h).
#include "platform/jobfile/fax_frmt_message.h"

#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/text_convert.h"
#include "platform/jobfile/job_record.h"
#include "platform/jobfile/job_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using velt::jobfile::JobRecord;
using velt::platform::EntryOpen;
using velt::platform::EntryRename;
using velt::platform::EntryStat;
using velt::platform::EntryUnlink;

namespace {

enum class JobMode { Closed, Created, Opened };

// Cut - a caller's text, bounded by the library's limit.
std::u16string Cut(const char16_t *text)
{
    std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
    if (view.size() > FAXFRMT_MAX_TEXT)
        view = view.substr(0, velt::charset::Utf16CutLength(view, FAXFRMT_MAX_TEXT));
    return std::u16string(view);
}

// FileSize - the size of a regular file, -1 when it is none (a link is
// never followed: it is no job file).
long long FileSize(const std::string &path)
{
    struct stat st {};
    if (EntryStat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

}  // namespace

struct CFaxFrmtMessage::Job {
    std::string path;     // as the caller gave it
    std::string native;   // as the file system takes it
    JobMode mode = JobMode::Closed;
    bool changed = false;
    bool deleteOnClose = false;
    JobRecord record;
    size_t cursor = 0;
    // Full paths handed out by the getters; rebuilt when asked.
    std::string bodyPath;
    std::vector<std::string> attachmentPaths;
    // Flushes the stored files (and their subfolders when they have one);
    // the storage folder itself has new names not yet flushed while
    // `stored` (see Close).
    std::unique_ptr<velt::jobfile::CStorageFlusher> flusher = std::make_unique<velt::jobfile::CStorageFlusher>();
    bool stored = false;
    // Stored files the record no longer names (a replaced body): the job on
    // disk may still name them, so they go only once the job is written.
    std::vector<std::string> retired;

    std::string Storage() const { return velt::jobfile::StorageFolderOf(native); }
    void Reset() { *this = Job{}; }
    bool IsOpen() const { return mode != JobMode::Closed; }
    // Change - set one field of the record; the job is then written by Close.
    template <class Field, class Value>
    void Change(Field &field, Value &&value)
    {
        field = std::forward<Value>(value);
        changed = true;
    }
    // Attach - the next attachment, stored by `store` (its index names the
    // subfolder it takes when its name is taken); the index, or -1 with the
    // last error set.
    int Attach(const std::function<bool(const std::string &sub, std::string &relative)> &store)
    {
        if (!IsOpen() || record.attachments.size() >= FAXFRMT_MAX_ATTACHMENTS) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        std::string sub = std::to_string(record.attachments.size());
        std::string relative;
        if (!store(sub, relative))
            return -1;
        record.attachments.push_back(relative);
        stored = true;
        changed = true;
        return static_cast<int>(record.attachments.size()) - 1;
    }
    // Start - take the path of a job being created or opened.
    void Start(const char *given, JobMode how)
    {
        Reset();
        path = given;
        native = velt::platform::NativePath(given);
        mode = how;
    }
};

CFaxFrmtMessage::CFaxFrmtMessage() : m_job(std::make_unique<Job>()) {}

CFaxFrmtMessage::~CFaxFrmtMessage() = default;

/*
 * Create - the new job's storage folder and its file exist (the file empty)
 * from here on, so both names are taken. The storage folder is made new,
 * before the job's name can be seen: a folder found under its name (made
 * by another account that foresaw it, or another job's) is never used, the
 * job is not created (ERROR_ALREADY_EXISTS) and its maker takes another
 * name.
 */
BOOL CFaxFrmtMessage::Create(const char *path)
{
    if (!path || !*path || m_job->IsOpen()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native = velt::platform::NativePath(path);
    const std::string storage = velt::jobfile::StorageFolderOf(native);
    if (!velt::jobfile::MakeStorage(storage))
        return FALSE;
    int fd = EntryOpen(native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int e = errno;
        velt::platform::EntryRemoveFolder(storage);
        SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(e));
        return FALSE;
    }
    ::close(fd);
    m_job->Start(path, JobMode::Created);
    return TRUE;
}

BOOL CFaxFrmtMessage::Open(const char *path)
{
    if (!path || !*path || m_job->IsOpen()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native = velt::platform::NativePath(path);
    std::string content, refusal;
    if (!velt::platform::ReadSharedFile(native, content, FAXFRMT_MAX_FILE_BYTES, refusal)) {
        // A refused entry gives ERROR_INVALID_DATA, as a file that fails a
        // check does; so does a file longer than any job: it is no job, and
        // it would fail the same way at every try.
        if (GetLastError() == Win32ErrorFromErrno(EFBIG))
            SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    JobRecord record;
    if (!velt::jobfile::JobRecordFromXml(content, record)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    m_job->Start(path, JobMode::Opened);
    m_job->record = std::move(record);
    return TRUE;
}

/*
 * Close - write the job when it is new or changed. The stored files (and
 * their subfolders) were handed to the job's flusher as they were stored;
 * here, before the job that refers to them is written, every one of those
 * flushes must have succeeded and the storage folder is flushed, once per
 * job: a storage that cannot be flushed fails the Close. Then
 * ReplaceFileContents writes a temporary file, fsyncs it, renames it over
 * the job and fsyncs the folder. A failure leaves the file as it was, and
 * the files it names with it; only a job written removes the stored files
 * it no longer names.
 */
HRESULT CFaxFrmtMessage::Close()
{
    Job &job = *m_job;
    if (!job.IsOpen())
        return S_OK;
    HRESULT hr = S_OK;
    if (job.deleteOnClose) {
        if (EntryUnlink(job.native) != 0 && errno != ENOENT)
            hr = HRESULT_FROM_WIN32(SetLastErrorFromErrno());
        else if (!velt::jobfile::RemoveStorage(job.Storage()))
            hr = HresultFromLastError();
    } else if (job.mode == JobMode::Created || job.changed) {
        if (job.stored && !velt::jobfile::SyncStorage(job.Storage(), *job.flusher))
            hr = HRESULT_FROM_WIN32(SetLastErrorFromErrno());
        else if (!velt::platform::ReplaceFileContents(job.native, velt::jobfile::JobRecordToXml(job.record)))
            hr = HresultFromLastError();
        else
            for (const std::string &relative : job.retired)
                velt::jobfile::RemoveStorageEntry(job.Storage(), relative);
    }
    // A new job that stored nothing keeps no storage folder (only an empty
    // one goes: whatever is in it stays).
    if (job.mode == JobMode::Created && !job.stored && !job.deleteOnClose)
        velt::platform::EntryRemoveFolder(job.Storage());
    job.Reset();
    return hr;
}

void CFaxFrmtMessage::DeleteOnClose() { m_job->deleteOnClose = true; }

const char *CFaxFrmtMessage::GetFilePath() { return m_job->path.c_str(); }

// The plain fields.
DWORD CFaxFrmtMessage::GetFlags() { return m_job->record.flags; }
void CFaxFrmtMessage::SetFlags(DWORD flags) { m_job->Change(m_job->record.flags, flags); }
DWORD CFaxFrmtMessage::GetSubmissionType() { return m_job->record.submissionType; }
void CFaxFrmtMessage::SetSubmissionType(DWORD type) { m_job->Change(m_job->record.submissionType, type); }
DWORD CFaxFrmtMessage::GetPriority() { return m_job->record.priority; }
void CFaxFrmtMessage::SetPriority(DWORD priority) { m_job->Change(m_job->record.priority, priority); }
const char16_t *CFaxFrmtMessage::GetSender() { return m_job->record.sender.c_str(); }
void CFaxFrmtMessage::SetSender(const char16_t *sender) { m_job->Change(m_job->record.sender, Cut(sender)); }
const char16_t *CFaxFrmtMessage::GetSubject() { return m_job->record.subject.c_str(); }
void CFaxFrmtMessage::SetSubject(const char16_t *subject) { m_job->Change(m_job->record.subject, Cut(subject)); }
DWORD CFaxFrmtMessage::GetReportType() { return m_job->record.reportType; }
void CFaxFrmtMessage::SetReportType(DWORD type) { m_job->Change(m_job->record.reportType, type); }
DWORD CFaxFrmtMessage::GetReportFlags() { return m_job->record.reportFlags; }
void CFaxFrmtMessage::SetReportFlags(DWORD flags) { m_job->Change(m_job->record.reportFlags, flags); }
LONG CFaxFrmtMessage::GetCustomLong() { return m_job->record.customLong; }
void CFaxFrmtMessage::SetCustomLong(LONG value) { m_job->Change(m_job->record.customLong, value); }
const char16_t *CFaxFrmtMessage::GetCustomString() { return m_job->record.customString.c_str(); }
void CFaxFrmtMessage::SetCustomString(const char16_t *text) { m_job->Change(m_job->record.customString, Cut(text)); }
const char16_t *CFaxFrmtMessage::GetFaxLine() { return m_job->record.faxLine.c_str(); }
void CFaxFrmtMessage::SetFaxLine(const char16_t *line) { m_job->Change(m_job->record.faxLine, Cut(line)); }
const personalinfo_s *CFaxFrmtMessage::GetSenderInfo() { return &m_job->record.senderInfo; }
void CFaxFrmtMessage::SetSenderInfo(const personalinfo_s *info)
{
    m_job->record.senderInfo = info ? *info : personalinfo_s{};
    velt::jobfile::CutPersonalInfo(m_job->record.senderInfo);
    m_job->changed = true;
}
const faxmessage_s *CFaxFrmtMessage::GetFaxMessage() { return &m_job->record.faxMessage; }
void CFaxFrmtMessage::SetFaxMessage(const faxmessage_s *message)
{
    faxmessage_s &mine = m_job->record.faxMessage;
    mine = faxmessage_s{};
    if (message) {
        size_t n = strnlen(message->szRemoteNumber, sizeof mine.szRemoteNumber - 1);
        n = velt::charset::Utf8CutLength({message->szRemoteNumber, n}, n);
        std::memcpy(mine.szRemoteNumber, message->szRemoteNumber, n);
    }
    m_job->changed = true;
}

// Recipients.
BOOL CFaxFrmtMessage::RecipAdd(const char16_t *address, const personalinfo_s *info)
{
    if (!m_job->IsOpen() || !info || m_job->record.recipients.size() >= FAXFRMT_MAX_RECIPIENTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    velt::jobfile::JobRecipient recipient;
    recipient.address = Cut(address);
    recipient.info = *info;
    velt::jobfile::CutPersonalInfo(recipient.info);
    m_job->record.recipients.push_back(std::move(recipient));
    m_job->changed = true;
    return TRUE;
}

BOOL CFaxFrmtMessage::RecipFindInit()
{
    m_job->cursor = 0;
    return m_job->record.recipients.empty() ? FALSE : TRUE;
}

BOOL CFaxFrmtMessage::RecipFindNext(char16_t *buffer, DWORD size, personalinfo_s *info)
{
    if (!buffer || size == 0 || m_job->cursor >= m_job->record.recipients.size())
        return FALSE;
    const velt::jobfile::JobRecipient &r = m_job->record.recipients[m_job->cursor++];
    std::u16string text = r.address;
    if (text.empty())
        text = velt::charset::Utf8ToUtf16(r.info.szFaxNumber);
    velt::platform::CopyToWide(text, buffer, size);
    if (info)
        *info = r.info;
    return TRUE;
}

BOOL CFaxFrmtMessage::RecipFindNextEx(faxrecip_s *recip)
{
    if (!recip || m_job->cursor >= m_job->record.recipients.size())
        return FALSE;
    const velt::jobfile::JobRecipient &r = m_job->record.recipients[m_job->cursor++];
    *recip = faxrecip_s{};
    recip->dwType = r.info.dwRecipType == 0 ? 1 : r.info.dwRecipType;
    velt::platform::CopyToNarrow(r.info.szFaxNumber, recip->szNumber, sizeof recip->szNumber);
    velt::platform::CopyToWide(r.address, recip->szAddress, sizeof recip->szAddress / sizeof(char16_t));
    return TRUE;
}

// Body and attachments.
int CFaxFrmtMessage::AddAttachment(const char *path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return m_job->Attach([&](const std::string &sub, std::string &relative) {
        return velt::jobfile::CopyIntoStorage(m_job->Storage(), sub, velt::platform::NativePath(path), relative,
                                              *m_job->flusher);
    });
}

int CFaxFrmtMessage::AddAttachmentWritten(const char *name, const std::function<bool(int fd)> &write)
{
    if (!name || !*name || !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return m_job->Attach([&](const std::string &sub, std::string &relative) {
        return velt::jobfile::WriteIntoStorage(m_job->Storage(), sub, velt::platform::NativePath(name), write,
                                               relative, *m_job->flusher);
    });
}

const char *CFaxFrmtMessage::GetAttachmentPath(int index)
{
    Job &job = *m_job;
    if (index < 0 || static_cast<size_t>(index) >= job.record.attachments.size())
        return nullptr;
    job.attachmentPaths.resize(job.record.attachments.size());
    std::string &full = job.attachmentPaths[static_cast<size_t>(index)];
    full = job.Storage() + "/" + job.record.attachments[static_cast<size_t>(index)];
    return full.c_str();
}

/*
 * SetBodyFile - the new body is stored beside the earlier one (in a
 * subfolder when their names are the same), which stays whole until the job
 * naming the new one is written (see Close).
 */
BOOL CFaxFrmtMessage::SetBodyFile(const char *path)
{
    Job &job = *m_job;
    if (!job.IsOpen() || !path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string relative;
    if (!velt::jobfile::CopyIntoStorage(job.Storage(), "body", velt::platform::NativePath(path), relative,
                                        *job.flusher))
        return FALSE;
    if (!job.record.body.empty())
        job.retired.push_back(job.record.body);
    job.record.body = relative;
    job.stored = true;
    job.changed = true;
    return TRUE;
}

const char *CFaxFrmtMessage::GetBodyFile()
{
    Job &job = *m_job;
    if (job.record.body.empty())
        return nullptr;
    job.bodyPath = job.Storage() + "/" + job.record.body;
    return job.bodyPath.c_str();
}

CFaxFrmtMessage *CreateFaxFrmtMessage() { return new (std::nothrow) CFaxFrmtMessage(); }

void DeleteFaxFrmtMessage(CFaxFrmtMessage *job) { delete job; }

/*
 * DiscardFaxFrmtFiles - only a job file that exists takes its storage along:
 * after a commit the temporary name is gone and the storage of the same name
 * belongs to the committed job. A storage goes only after the removal of its
 * job file is flushed, so no crash can bring back a job without its files.
 */
BOOL DiscardFaxFrmtFiles(const char *const *paths, DWORD count)
{
    if (count && !paths) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD firstError = ERROR_SUCCESS;
    auto fail = [&firstError](DWORD err) {
        if (firstError == ERROR_SUCCESS)
            firstError = err;
    };
    // The job files, and the folders they leave.
    std::vector<std::string> removed;
    std::vector<std::string> folders;
    for (DWORD i = 0; i < count; ++i) {
        if (!paths[i] || !*paths[i]) {
            fail(ERROR_INVALID_PARAMETER);
            continue;
        }
        std::string native = velt::platform::NativePath(paths[i]);
        if (EntryUnlink(native) != 0) {
            if (errno != ENOENT)
                fail(Win32ErrorFromErrno(errno));
            continue;
        }
        removed.push_back(native);
        std::string folder = velt::jobfile::FolderOf(native);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    // One flush per folder; a folder that cannot be flushed keeps its storages.
    std::vector<std::string> unflushed;
    for (const std::string &folder : folders)
        if (!velt::jobfile::SyncFolder(folder)) {
            fail(Win32ErrorFromErrno(errno));
            unflushed.push_back(folder);
        }
    for (const std::string &native : removed) {
        if (std::find(unflushed.begin(), unflushed.end(), velt::jobfile::FolderOf(native)) != unflushed.end())
            continue;
        if (!velt::jobfile::RemoveStorage(velt::jobfile::StorageFolderOf(native)))
            fail(GetLastError());
    }
    if (firstError != ERROR_SUCCESS) {
        SetLastError(firstError);
        return FALSE;
    }
    return TRUE;
}

BOOL DiscardFaxFrmtFile(const char *path)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DiscardFaxFrmtFiles(&path, 1);
}

namespace {

// MoveJobFileOnly - rename without replacing; across file systems copy to a
// temporary name beside the target, flush, rename into place, then remove
// the source, so the target folder never shows half a job.
bool MoveJobFileOnly(const std::string &from, const std::string &to)
{
    if (EntryRename(from, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (errno != EXDEV) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string content, refusal;
    if (!velt::platform::ReadSharedFile(from, content, FAXFRMT_MAX_FILE_BYTES, refusal))
        return false;
    std::string temporary = to + ".moving";
    EntryUnlink(temporary);
    if (!velt::platform::ReplaceFileContents(temporary, content))
        return false;
    if (EntryRename(temporary, to, RENAME_NOREPLACE) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
        EntryUnlink(temporary);
        return false;
    }
    EntryUnlink(from);
    return true;
}

}  // namespace

/*
 * MoveFaxFrmtFile - the storage moves first and comes back when the job file
 * cannot follow, so a job is never separated from its files by a failure.
 */
BOOL MoveFaxFrmtFile(const char *source, const char *target)
{
    if (!source || !*source || !target || !*target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = velt::platform::NativePath(source);
    std::string to = velt::platform::NativePath(target);
    long long size = FileSize(from);
    if (size <= 0) {
        SetLastError(size < 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
        return FALSE;
    }
    struct stat st {};
    if (EntryStat(to, &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    std::string fromStorage = velt::jobfile::StorageFolderOf(from);
    std::string toStorage = velt::jobfile::StorageFolderOf(to);
    bool storageMoves = fromStorage != toStorage;
    if (storageMoves && !velt::jobfile::MoveStorage(fromStorage, toStorage))
        return FALSE;
    if (!MoveJobFileOnly(from, to)) {
        DWORD err = GetLastError();
        if (storageMoves)
            velt::jobfile::MoveStorage(toStorage, fromStorage);
        SetLastError(err);
        return FALSE;
    }
    velt::jobfile::SyncFolder(velt::jobfile::FolderOf(to));
    if (velt::jobfile::FolderOf(from) != velt::jobfile::FolderOf(to))
        velt::jobfile::SyncFolder(velt::jobfile::FolderOf(from));
    return TRUE;
}
