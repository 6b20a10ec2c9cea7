// job_storage.cpp - a job's storage folder (see job_storage.h).
#include "platform/jobfile/job_storage.h"

#include "platform/core/lasterror.h"
#include "platform/core/wintypes.h"
#include "platform/files/shared_file.h"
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

// OpenExclusive - create the new file `path` for writing, never over an
// existing entry.
int OpenExclusive(const std::string &path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// OpenNew - create `to` for writing; a leftover of a copy that was cut short
// (the name is private to a storage folder being made) is replaced.
int OpenNew(const std::string &to)
{
    int out = OpenExclusive(to);
    if (out < 0 && errno == EEXIST && ::unlink(to.c_str()) == 0)
        out = OpenExclusive(to);
    return out;
}

// CopyBytes - copy `from` into the new file `to` and fsync it; on failure
// `to` is removed.
bool CopyBytes(const std::string &from, const std::string &to)
{
    std::string refusal;   // a storage of the shared in folder: no link is followed
    int in = velt::platform::OpenSharedFile(from, refusal);
    if (in < 0)
        return false;
    int out = OpenNew(to);
    if (out < 0) {
        SetLastErrorFromErrno();
        ::close(in);
        return false;
    }
    int err = velt::platform::CopyDescriptor(in, out);
    ::close(in);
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

// Fallback subfolders tried for one name before the store gives up; each
// try passes over one entry of the storage folder, so a job would need
// this many entries in the way.
constexpr int kMaxSubFolderTries = 100000;

/*
 * NewStoredFile - the new file that stores `name`: straight in the storage
 * folder (made with the job's first file) when no entry there has that
 * name, else in the subfolder `sub`, or `sub`.1, `sub`.2, ... when an entry
 * of that name is no folder or holds that name already. A file is never
 * replaced (it may be another stored file); a subfolder that is there is
 * shared, which removing one of its files allows (see RemoveStorageEntry).
 * The descriptor, open for writing, and the name relative to the storage
 * folder; -1 with the last error set on failure, leaving nothing made but
 * the storage folder.
 */
int NewStoredFile(const std::string &storage, const std::string &sub, const std::string &name, std::string &relative)
{
    std::string flat = storage + "/" + name;
    int fd = OpenExclusive(flat);
    if (fd < 0 && errno == ENOENT && MakeFolder(storage))
        fd = OpenExclusive(flat);
    if (fd >= 0) {
        relative = name;
        return fd;
    }
    if (errno != EEXIST) {
        SetLastErrorFromErrno();
        return -1;
    }
    for (int n = 0; n < kMaxSubFolderTries; ++n) {
        std::string folder = n == 0 ? sub : sub + "." + std::to_string(n);
        std::string full = storage + "/" + folder;
        bool made = ::mkdir(full.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) {
            SetLastErrorFromErrno();
            return -1;
        }
        fd = OpenExclusive(full + "/" + name);
        if (fd < 0 && !made && (errno == EEXIST || errno == ENOTDIR))
            continue;
        if (fd < 0) {
            int err = errno;
            if (made)
                ::rmdir(full.c_str());
            SetLastErrorFromErrno(err);
            return -1;
        }
        relative = folder + "/" + name;
        return fd;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return -1;
}

// HandToFlusher - a stored file, complete, to `flusher`: its bytes, and the
// subfolder holding its name when it has one. The storage folder itself,
// which holds the names of the files stored flat and of the subfolders, is
// flushed once for all of them by SyncStorage.
void HandToFlusher(CStorageFlusher &flusher, int fd, const std::string &storage, const std::string &relative)
{
    size_t slash = relative.find('/');
    flusher.Flush(fd, slash == std::string::npos ? std::string() : storage + "/" + relative.substr(0, slash));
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
     * A file that is not a regular file (a folder, a device, a FIFO) is no
     * body or attachment. The source may lie in a shared folder (a stored
     * file of another job): it is opened without following a link and
     * without waiting, and what was opened is what is checked.
     */
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) {
        if (errno == ELOOP)
            SetLastError(ERROR_ACCESS_DENIED);
        else
            SetLastErrorFromErrno();
        return false;
    }
    struct stat st {};
    int flags = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) ? ::fcntl(in, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    bool copied = WriteIntoStorage(
        storage, sub, source,
        [in](int out) {
            int err = velt::platform::CopyDescriptor(in, out);
            if (err != 0)
                SetLastErrorFromErrno(err);
            return err == 0;
        },
        relative, flusher);
    ::close(in);
    return copied;
}

/*
 * WriteIntoStorage - the file is made new and filled by the caller through
 * the one descriptor, which then goes to the flusher; any failure removes
 * the file (and its subfolder when it has one).
 */
bool WriteIntoStorage(const std::string &storage, const std::string &sub, const std::string &name,
                      const std::function<bool(int fd)> &write, std::string &relative, CStorageFlusher &flusher)
{
    std::string stored;
    int fd = NewStoredFile(storage, sub, FileNameOf(name), stored);
    if (fd < 0)
        return false;
    if (!write(fd)) {
        DWORD code = GetLastError() ? GetLastError() : Win32ErrorFromErrno(EIO);
        ::close(fd);
        RemoveStorageEntry(storage, stored);
        SetLastError(code);
        return false;
    }
    HandToFlusher(flusher, fd, storage, stored);
    relative = stored;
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

// RemoveStorageEntry - the file, then its subfolder only when that is left
// empty; never the storage folder (a name without a folder has none).
void RemoveStorageEntry(const std::string &storage, const std::string &relative)
{
    ::unlink((storage + "/" + relative).c_str());
    size_t slash = relative.find('/');
    if (slash != std::string::npos && slash > 0)
        ::rmdir((storage + "/" + relative.substr(0, slash)).c_str());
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
        bool folder = sub.symlink_status(ec).type() == fs::file_type::directory;   // a link is copied as no folder
        bool ok = folder ? ::mkdir(subTarget.c_str(), 0755) == 0 : CopyBytes(sub.path(), subTarget);
        if (ok && folder) {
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
