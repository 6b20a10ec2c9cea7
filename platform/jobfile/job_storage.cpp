// job_storage.cpp - a job's storage folder (see job_storage.h).
#include "platform/jobfile/job_storage.h"

#include "platform/core/lasterror.h"
#include "platform/core/wintypes.h"
#include "platform/files/sync_io.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velt::jobfile {

namespace {

// FileNameOf - the last component of a path (either separator).
std::string FileNameOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? std::string("file") : name;
}

// MakeFolder - mkdir that accepts an existing folder.
bool MakeFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    SetLastErrorFromErrno();
    return false;
}

// CopyBytes - copy `from` into the new file `to` and fsync it.
bool CopyBytes(const std::string &from, const std::string &to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        SetLastErrorFromErrno();
        ::close(in);
        return false;
    }
    int err = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        if (!velt::platform::WriteAll(out, buffer, static_cast<size_t>(n))) {
            err = errno;
            break;
        }
    }
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    ::close(in);
    if (err != 0) {
        ::unlink(to.c_str());
        SetLastErrorFromErrno(err);
    }
    return err == 0;
}

}  // namespace

std::string FolderOf(const std::string &path) { return velt::platform::FolderOf(path); }

std::string StorageFolderOf(const std::string &jobPath)
{
    size_t slash = jobPath.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = jobPath.rfind('.');
    std::string stem = dot != std::string::npos && dot > nameStart ? jobPath.substr(0, dot) : jobPath;
    return stem + ".d";
}

bool SyncFolder(const std::string &folder) { return velt::platform::SyncFolder(folder); }

bool CopyIntoStorage(const std::string &storage, const std::string &sub, const std::string &source,
                     std::string &relative)
{
    /*
     * A file that is not a regular file (a folder, a device) is no body or
     * attachment.
     */
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::string folder = storage + "/" + sub;
    if (!MakeFolder(storage) || !MakeFolder(folder))
        return false;
    std::string name = FileNameOf(source);
    std::string target = folder + "/" + name;
    ::unlink(target.c_str());   // a leftover of a copy that was cut short
    if (!CopyBytes(source, target))
        return false;
    // The copy counts only once its name is durable.
    if (!SyncFolder(folder) || !SyncFolder(storage)) {
        SetLastErrorFromErrno();
        ::unlink(target.c_str());
        return false;
    }
    relative = sub + "/" + name;
    return true;
}

void RemoveStorageEntry(const std::string &storage, const std::string &relative)
{
    std::error_code ec;
    fs::path entry = fs::path(storage) / relative;
    fs::remove(entry, ec);
    if (entry.has_parent_path() && entry.parent_path() != fs::path(storage))
        fs::remove(entry.parent_path(), ec);
}

bool RemoveStorage(const std::string &storage)
{
    std::error_code ec;
    fs::remove_all(storage, ec);
    if (ec) {
        SetLastErrorFromErrno(ec.value());
        return false;
    }
    return true;
}

bool MoveStorage(const std::string &from, const std::string &to)
{
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return errno == ENOENT ? true : (SetLastErrorFromErrno(), false);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolder(FolderOf(to));
        SyncFolder(FolderOf(from));
        return true;
    }
    if (errno == EEXIST || errno == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    if (errno != EXDEV) {
        SetLastErrorFromErrno();
        return false;
    }

    /*
     * Another file system: copy every entry (flushed), then remove the
     * source. A failed copy removes what it made and keeps the source.
     */
    if (::mkdir(to.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            SetLastError(ERROR_ALREADY_EXISTS);
        else
            SetLastErrorFromErrno();
        return false;
    }
    std::error_code ec;
    for (const auto &sub : fs::directory_iterator(from, ec)) {
        std::string subTarget = to + "/" + sub.path().filename().string();
        bool ok = sub.is_directory(ec) ? ::mkdir(subTarget.c_str(), 0755) == 0 : CopyBytes(sub.path(), subTarget);
        if (ok && sub.is_directory(ec)) {
            for (const auto &file : fs::directory_iterator(sub.path(), ec)) {
                ok = ok && CopyBytes(file.path(), subTarget + "/" + file.path().filename().string());
            }
            if (ok && !SyncFolder(subTarget)) {
                SetLastErrorFromErrno();
                ok = false;
            }
        }
        if (!ok || ec) {
            DWORD err = ec ? Win32ErrorFromErrno(ec.value()) : GetLastError();
            RemoveStorage(to);
            SetLastError(err ? err : ERROR_CANTWRITE);
            return false;
        }
    }
    if (!SyncFolder(to) || !SyncFolder(FolderOf(to))) {
        // The copy may not survive a crash: keep the source, drop the copy.
        DWORD err = Win32ErrorFromErrno(errno);
        RemoveStorage(to);
        SetLastError(err);
        return false;
    }
    return RemoveStorage(from);
}

}  // namespace velt::jobfile
