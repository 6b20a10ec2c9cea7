// mail_commit.cpp - the commit records of the download thread (contract in
// the header).
#include "gateway/mail_commit.h"

#include "gateway/hex_names.h"
#include "gateway/sender_answer.h"
#include "helpers/hlp_files.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "service/service_log.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailcommit {

namespace {

constexpr const char *kEnd = "end";
// kCommitNameTries - new names tried when the committed name is taken.
constexpr int kCommitNameTries = 16;
constexpr size_t kMaxRecordBytes = 64 * 1024;

// ReadLines - the record's lines; false when it cannot be read, and with
// ERROR_INVALID_DATA when it is none of ours: no regular file of one link
// (shared_file.h: never waited on, never followed), a file of another
// user or larger than a record. The owner is judged on the entry before
// the open, so another account's record is never opened at all (one it made
// unreadable refuses the open to a non-root MTA, which is no fault of this
// machine), and again on the open descriptor, so no entry swapped in after
// the look is read.
bool ReadLines(const std::string &path, std::vector<std::string> &lines)
{
    std::string text, refusal;
    struct stat entry {};
    if (velt::platform::EntryStat(path, &entry) == 0 &&
        (!S_ISREG(entry.st_mode) || entry.st_nlink != 1 || entry.st_uid != ::geteuid())) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    int fd = velt::platform::OpenSharedFile(path, refusal);
    if (fd < 0) {
        if (!refusal.empty())
            SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    if (!velt::platform::ReadWholeDescriptor(fd, text, kMaxRecordBytes)) {
        if (GetLastError() == Win32ErrorFromErrno(EFBIG))
            SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return true;
}

bool EndsWithNoCase(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Normal - a folder path as components joined by one "/" ("." parts
// dropped), so two spellings of one folder compare equal. ".." is kept as it
// is: a line naming it is no draft directly in the outgoing folder.
std::string Normal(const std::string &folder)
{
    std::string out;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos)
            slash = folder.size();
        std::string part = folder.substr(start, slash - start);
        if (!part.empty() && part != ".")
            out += "/" + part;
        start = slash + 1;
    }
    if (out.empty())
        return folder.empty() || folder[0] != '/' ? "." : "/";
    return folder[0] == '/' ? out : out.substr(1);
}

// Trusted - whether the record's mail and every line could be ours.
bool Trusted(const std::string &recordPath, const std::vector<std::string> &drafts, const std::string &outFolder)
{
    std::string mail = MailOfRecord(recordPath);
    if (!EndsWithNoCase(mail, ".rsa") && !EndsWithNoCase(mail, ".rsp"))
        return false;
    std::string out = Normal(outFolder);
    for (const std::string &draft : drafts) {
        size_t slash = draft.find_last_of('/');
        if (slash == std::string::npos || Normal(draft.substr(0, slash)) != out || !IsDraftName(draft.substr(slash + 1)))
            return false;
    }
    return true;
}

// SetAside - a record that is not ours: renamed ".bad", never acted on; or
// left where it is, logged once, when it cannot be moved.
Finish SetAside(const std::string &recordPath, velt::platform::CSetAsideList *setAside)
{
    velt::platform::CSetAsideList own;
    switch ((setAside ? *setAside : own).SetAside(recordPath)) {
    case velt::platform::CSetAsideList::Outcome::kRenamed:
        ServiceLogError("DloadThread: [%s] is no commit record of this MTA: renamed to .bad", recordPath.c_str());
        return Finish::Cut;
    case velt::platform::CSetAsideList::Outcome::kLeft:
        ServiceLogError("DloadThread: [%s] is no commit record of this MTA and cannot be set aside: left in place, "
                        "its mail waits",
                        recordPath.c_str());
        return Finish::Left;
    case velt::platform::CSetAsideList::Outcome::kKnown:
        break;
    }
    return Finish::Left;
}

// IsJobFile - whether the draft's entry is a job file (a regular file of one
// name); false when it is gone or something else stands there.
bool IsJobFile(const std::string &draft, bool &gone)
{
    struct stat st {};
    gone = velt::platform::EntryStat(draft, &st) != 0 && errno == ENOENT;
    return !gone && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

}  // namespace

std::string RecordPath(const std::string &mailPath) { return mailPath + ".cmt"; }

std::string MailOfRecord(const std::string &recordPath) { return recordPath.substr(0, recordPath.size() - 4); }

std::string CommittedPath(const std::string &draft) { return draft.substr(0, draft.size() - 3) + "sfm"; }

/*
 * CommitDraft - the draft's own committed name first; a name found taken
 * means another name, never a stopped pass.
 */
bool CommitDraft(const std::string &draft, const Commit &commit, std::string &committed)
{
    committed = CommittedPath(draft);
    SetLastError(ERROR_SUCCESS);   // only this move's own failure may say "taken"
    if (commit(draft.c_str(), committed.c_str()))
        return true;
    const std::string taken = committed;
    const std::string folder = draft.substr(0, draft.find_last_of('/'));
    for (int attempt = 0; attempt < kCommitNameTries; ++attempt) {
        DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
            return false;
        char name[64], path[4096];
        if (!velthlps::hlp_files_c::generatefilenameA(folder.c_str(), "sfm", name, sizeof name, path, sizeof path,
                                                      kOwnDraftPrefix))
            return false;
        committed = path;
        if (commit(draft.c_str(), committed.c_str())) {
            ServiceLogWarning("DloadThread: [%s] was taken by an entry not of this MTA: the job is committed as [%s]",
                              taken.c_str(), committed.c_str());
            return true;
        }
    }
    return false;
}

bool WriteRecord(const std::string &mailPath, const std::vector<std::string> &drafts)
{
    std::string record = RecordPath(mailPath);
    std::string text;
    for (const std::string &draft : drafts)
        text += draft + "\n";
    text += std::string(kEnd) + "\n";
    if (velt::platform::WriteFlushedFile(record, text, 0600))
        return true;
    /*
     * A name that holds what cannot be removed (a folder) is a refusal: the
     * entry is set aside by the download thread, and it is not waited for.
     */
    if (errno == EISDIR || errno == EEXIST || errno == ENOTEMPTY || errno == ELOOP || errno == EINVAL ||
        errno == ENOTDIR)
        SetLastError(ERROR_INVALID_DATA);
    else
        SetLastErrorFromErrno();
    return false;
}

bool RemoveMail(const std::string &mailPath)
{
    if (!DeleteFileA(mailPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    // The mail's removal must be on the disk before its record goes.
    if (!velt::platform::SyncFolderOf(mailPath)) {
        SetLastErrorFromErrno();
        return false;
    }
    ForgetAnswered(mailPath);
    std::string record = RecordPath(mailPath);
    if (!DeleteFileA(record.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ServiceLogWarning("DloadThread: failed to delete the commit record[%s], err[%d]", record.c_str(),
                          static_cast<int>(GetLastError()));
    return true;
}

bool IsOwnDraftName(const std::string &name)
{
    const size_t prefix = sizeof kOwnDraftPrefix - 1;
    if (name.compare(0, prefix, kOwnDraftPrefix) != 0 || name.size() < prefix + 4)
        return false;
    size_t digits = name.size() - prefix - 4;
    return (digits == 32 || digits == 8) && IsHexRun(name, prefix, digits) &&
           name.compare(name.size() - 4, 4, ".sf_") == 0;
}

bool IsDraftName(const std::string &name)
{
    return IsOwnDraftName(name) ||
           (name.size() == 36 && IsHexRun(name, 0, 32) && name.compare(32, 4, ".sf_") == 0);
}

Finish FinishRecord(const std::string &recordPath, const std::string &outFolder, const Commit &commit,
                    velt::platform::CSetAsideList *setAside)
{
    std::vector<std::string> lines;
    if (!ReadLines(recordPath, lines)) {
        if (GetLastError() == ERROR_INVALID_DATA)
            return SetAside(recordPath, setAside);
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Finish::Done : Finish::Failed;
    }
    bool whole = !lines.empty() && lines.back() == kEnd;
    if (whole)
        lines.pop_back();
    else if (!lines.empty())
        lines.pop_back();   // the line the cut fell in
    if (!Trusted(recordPath, lines, outFolder))
        return SetAside(recordPath, setAside);
    if (!whole) {
        for (const std::string &draft : lines)
            DiscardFaxFrmtFile(draft.c_str());
        if (!DeleteFileA(recordPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return Finish::Failed;
        ServiceLogWarning("DloadThread: removed the unfinished commit record[%s]", recordPath.c_str());
        return Finish::Cut;
    }
    for (const std::string &draft : lines) {
        bool gone = false;
        if (!IsJobFile(draft, gone)) {
            if (!gone)
                ServiceLogError("DloadThread: [%s] is no job draft of this MTA any more (something else was put "
                                "there): left, not committed",
                                draft.c_str());
            continue;   // committed before, or not ours to commit
        }
        std::string committed;
        if (!CommitDraft(draft, commit, committed)) {
            DWORD err = GetLastError();   // the caller tells a fault of the machine from a held draft by it
            ServiceLogError("DloadThread: failed to rename file[%s] to [%s], err[%d]", draft.c_str(),
                            committed.c_str(), static_cast<int>(err));
            SetLastError(err);
            return Finish::Failed;
        }
    }
    return RemoveMail(MailOfRecord(recordPath)) ? Finish::Done : Finish::Failed;
}

bool DraftsOfRecords(const std::string &folder, std::vector<std::string> &drafts)
{
    std::set<std::string> names;
    bool whole = velt::platform::EntryNames(folder, names);
    for (const std::string &name : names) {
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".cmt") != 0)
            continue;
        std::vector<std::string> lines;
        SetLastError(ERROR_SUCCESS);
        if (ReadLines(folder + "/" + name, lines)) {
            for (const std::string &line : lines)
                if (line != kEnd)
                    drafts.push_back(line);
        } else if (GetLastError() != ERROR_INVALID_DATA && GetLastError() != ERROR_FILE_NOT_FOUND) {
            whole = false;   // a record of ours that cannot be read now may name drafts
        }
    }
    return whole;
}

}  // namespace mailcommit
