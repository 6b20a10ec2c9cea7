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

// CopyRange - copy the rest of `in` to `out` in the kernel; false with errno
// when it cannot (ENOSYS, EXDEV, EINVAL: not offered here) or fails.
bool CopyRange(int in, int out, bool &offered)
{
    offered = true;
    for (bool first = true;; first = false) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && first && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
            offered = false;
            return false;
        }
        if (n <= 0)
            return n == 0;
    }
}

// CopyLoop - copy the rest of `in` to `out` through a buffer.
bool CopyLoop(int in, int out)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!velt::platform::WriteAll(out, buffer, static_cast<size_t>(n)))
            return false;
    }
}

// OpenNew - create `to` for writing; a leftover of a copy that was cut short
// (the name is private to a job that was never written) is replaced.
int OpenNew(const std::string &to)
{
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno == EEXIST && ::unlink(to.c_str()) == 0)
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return out;
}

// CopyBytes - copy `from` into the new file `to` and fsync it, or hand the
// file to `flusher` for that when one is given; on failure `to` is removed.
bool CopyBytes(const std::string &from, const std::string &to, CStorageFlusher *flusher = nullptr)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    int out = OpenNew(to);
    if (out < 0) {
        SetLastErrorFromErrno();
        ::close(in);
        return false;
    }
    int err = 0;
    bool offered = true;
    if (!CopyRange(in, out, offered) && (offered || !CopyLoop(in, out)))
        err = errno ? errno : EIO;
    ::close(in);
    if (err == 0 && flusher) {
        flusher->Flush(out, FolderOf(to));
        return true;
    }
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(to.c_str());
        SetLastErrorFromErrno(err);
    }
    return err == 0;
}

// MakeSubFolder - `storage`/`sub`, and the storage folder with the job's
// first file.
bool MakeSubFolder(const std::string &storage, const std::string &sub)
{
    std::string folder = storage + "/" + sub;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        if (errno != ENOENT || !MakeFolder(storage) || !MakeFolder(folder)) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    return true;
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
                     std::string &relative, CStorageFlusher &flusher)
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
    if (!MakeSubFolder(storage, sub))
        return false;
    std::string name = FileNameOf(source);
    if (!CopyBytes(source, storage + "/" + sub + "/" + name, &flusher))
        return false;
    relative = sub + "/" + name;
    return true;
}

/*
 * WriteIntoStorage - the file is made new (a leftover of a write cut short
 * is replaced) and filled by the caller through the one descriptor, which
 * then goes to the flusher; any failure removes the file and its subfolder.
 */
bool WriteIntoStorage(const std::string &storage, const std::string &sub, const std::string &name,
                      const std::function<bool(int fd)> &write, std::string &relative, CStorageFlusher &flusher)
{
    if (!MakeSubFolder(storage, sub))
        return false;
    std::string folder = storage + "/" + sub;
    int fd = OpenNew(folder + "/" + FileNameOf(name));
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!write(fd)) {
        DWORD code = GetLastError() ? GetLastError() : Win32ErrorFromErrno(EIO);
        ::close(fd);
        RemoveStorageEntry(storage, sub + "/" + FileNameOf(name));
        SetLastError(code);
        return false;
    }
    flusher.Flush(fd, folder);
    relative = sub + "/" + FileNameOf(name);
    return true;
}

/*
 * WriteStored - the writeback started here is only a head start: the flush
 * that follows (fsync) still decides that the bytes are on the disk.
 */
bool WriteStored(int fd, const void *data, size_t size, unsigned long long &written)
{
    if (!velt::platform::WriteAll(fd, data, size))
        return false;
    unsigned long long before = written / kWritebackBytes;
    written += size;
    if (written / kWritebackBytes != before) {
        off_t from = static_cast<off_t>(before * kWritebackBytes);
        ::sync_file_range(fd, from, static_cast<off_t>(written) - from, SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

// SyncStorage - the storage folder is flushed beside the files and
// subfolders still pending: its entries were all made before.
bool SyncStorage(const std::string &storage, CStorageFlusher &flusher)
{
    flusher.FlushFolder(storage);
    int err = flusher.Wait();
    if (err != 0) {
        errno = err;
        return false;
    }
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
