// mail_commit.cpp - the commit records of the download thread (contract in
// the header).
#include "gateway/mail_commit.h"

#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/sync_io.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "service/service_log.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace mailcommit {

namespace {

constexpr const char *kEnd = "end";
constexpr size_t kMaxRecordBytes = 64 * 1024;

// ReadLines - the record's lines; false when it cannot be read.
bool ReadLines(const std::string &path, std::vector<std::string> &lines)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0 && text.size() < kMaxRecordBytes)
        text.append(block, static_cast<size_t>(n));
    int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError) {
        SetLastErrorFromErrno(readError);
        return false;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return true;
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::string RecordPath(const std::string &mailPath) { return mailPath + ".cmt"; }

std::string MailOfRecord(const std::string &recordPath) { return recordPath.substr(0, recordPath.size() - 4); }

std::string CommittedPath(const std::string &draft) { return draft.substr(0, draft.size() - 3) + "sfm"; }

bool WriteRecord(const std::string &mailPath, const std::vector<std::string> &drafts)
{
    std::string record = RecordPath(mailPath);
    std::string text;
    for (const std::string &draft : drafts)
        text += draft + "\n";
    text += std::string(kEnd) + "\n";
    int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    bool ok = velt::platform::WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !velt::platform::SyncFolderOf(record)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(record.c_str());
        SetLastErrorFromErrno(error);
    }
    return ok;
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
    std::string record = RecordPath(mailPath);
    if (!DeleteFileA(record.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        ServiceLogWarning("DloadThread: failed to delete the commit record[%s], err[%d]", record.c_str(),
                          static_cast<int>(GetLastError()));
    return true;
}

Finish FinishRecord(const std::string &recordPath, const Commit &commit)
{
    std::vector<std::string> lines;
    if (!ReadLines(recordPath, lines))
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Finish::Done : Finish::Failed;
    bool whole = !lines.empty() && lines.back() == kEnd;
    if (whole)
        lines.pop_back();
    if (!whole) {
        for (const std::string &draft : lines)
            if (draft.size() > 4 && draft.compare(draft.size() - 4, 4, ".sf_") == 0)   // a whole line
                DiscardFaxFrmtFile(draft.c_str());
        if (!DeleteFileA(recordPath.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return Finish::Failed;
        ServiceLogWarning("DloadThread: removed the unfinished commit record[%s]", recordPath.c_str());
        return Finish::Cut;
    }
    for (const std::string &draft : lines) {
        if (!Exists(draft))
            continue;   // committed before
        std::string committed = CommittedPath(draft);
        if (!commit(draft.c_str(), committed.c_str())) {
            ServiceLogError("DloadThread: failed to rename file[%s] to [%s], err[%d]", draft.c_str(),
                            committed.c_str(), static_cast<int>(GetLastError()));
            return Finish::Failed;
        }
    }
    return RemoveMail(MailOfRecord(recordPath)) ? Finish::Done : Finish::Failed;
}

std::vector<std::string> DraftsOfRecords(const std::string &folder)
{
    std::vector<std::string> drafts;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return drafts;
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".cmt") != 0)
            continue;
        std::vector<std::string> lines;
        if (ReadLines(folder + "/" + name, lines))
            for (const std::string &line : lines)
                if (line != kEnd)
                    drafts.push_back(line);
    }
    ::closedir(dir);
    return drafts;
}

}  // namespace mailcommit
