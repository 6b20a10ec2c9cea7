// job_storage.cpp - a job's storage folder (see job_storage.h).
#include "platform/jobfile/job_storage.h"

#include "platform/core/lasterror.h"
#include "platform/core/wintypes.h"
#include "platform/files/shared_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using velt::platform::EntryMakeFolder;
using velt::platform::EntryNames;
using velt::platform::EntryOpen;
using velt::platform::EntryRemoveFolder;
using velt::platform::EntryRename;
using velt::platform::EntryStat;
using velt::platform::EntryUnlink;

namespace velt::jobfile {

namespace {

// A storage, its subfolders and files outside the shared folders (below
// them, the mode of their place: shared_folders.h).
constexpr mode_t kStorageFolderMode = 0755;
constexpr mode_t kStoredFileMode = 0644;

// FileNameOf - the last component of a path (either separator).
std::string FileNameOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? std::string("file") : name;
}

// MakeFolder - a storage folder or subfolder made by this job, or one that
// is there; below a shared folder it is made with mkdirat on the folder that
// holds it, never through a link. Whether a folder that is there may be
// written to is the next open's business (which never goes through a link).
bool MakeFolder(const std::string &folder)
{
    if (EntryMakeFolder(folder, kStorageFolderMode) == 0 || errno == EEXIST)
        return true;
    SetLastErrorFromErrno();
    return false;
}

// OpenExclusive - create the new file `path` for writing, never over an
// existing entry and never through a link on the way or at the end.
int OpenExclusive(const std::string &path)
{
    return EntryOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kStoredFileMode);
}

// OpenNew - create `to` for writing; a leftover of a copy that was cut short
// (the name is private to a storage folder being made) is replaced.
int OpenNew(const std::string &to)
{
    int out = OpenExclusive(to);
    if (out < 0 && errno == EEXIST && EntryUnlink(to) == 0)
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
        EntryUnlink(to);
        SetLastErrorFromErrno(err);
    }
    return err == 0;
}

// ListNames - the names in the folder `folder` (no "." or ".."), listed
// from the folder opened without following a link; false with the last
// error set when it cannot be listed.
bool ListNames(const std::string &folder, std::set<std::string> &names)
{
    if (EntryNames(folder, names))
        return true;
    SetLastErrorFromErrno();
    return false;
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
    /*
     * The storage folder is this process's user's (made with the job), or
     * none yet (a job from before, made anew here): another account's
     * folder under its name (put there since, where the group may rename)
     * is never written into.
     */
    struct stat st {};
    if (EntryStat(storage, &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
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
        bool made = EntryMakeFolder(full, kStorageFolderMode) == 0;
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
                EntryRemoveFolder(full);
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

bool MakeStorage(const std::string &storage)
{
    if (EntryMakeFolder(storage, kStorageFolderMode) == 0)
        return true;
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
    return false;
}

bool CopyIntoStorage(const std::string &storage, const std::string &sub, const std::string &source,
                     std::string &relative, CStorageFlusher &flusher)
{
    /*
     * A file that is not a regular file (a folder, a device, a FIFO) is no
     * body or attachment. The source may lie in a shared folder (a stored
     * file of another job): it is opened without following a link and
     * without waiting, and what was opened is what is checked.
     */
    int in = EntryOpen(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) {
        if (errno == ELOOP || errno == EINVAL)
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
    EntryUnlink(storage + "/" + relative);
    size_t slash = relative.find('/');
    if (slash != std::string::npos && slash > 0)
        EntryRemoveFolder(storage + "/" + relative.substr(0, slash));
}

// RemoveStorage - by descriptors: a link in the storage's place or inside
// it is removed itself, never followed, and no mount is crossed.
bool RemoveStorage(const std::string &storage)
{
    if (velt::platform::RemoveTree(storage))
        return true;
    SetLastErrorFromErrno();
    return false;
}

namespace {

// EndsWithNoCase - `name` ends in `end` (ASCII, any case).
bool EndsWithNoCase(const char *name, const char *end)
{
    const size_t n = std::strlen(name), e = std::strlen(end);
    return n >= e && ::strcasecmp(name + n - e, end) == 0;
}

// IsStorageEntry - what a storage holds below its top: files and their
// subfolders, never a job or a job's storage (so a folder of jobs, such as
// out/sms renamed to a storage's name, is no storage).
bool IsStorageEntry(int depth, const char *name, bool folder)
{
    if (depth == 0)
        return folder;
    if (folder)
        return !EndsWithNoCase(name, ".d");
    return !EndsWithNoCase(name, ".sfm") && !EndsWithNoCase(name, ".sf_");
}

}  // namespace

bool RemoveOwnStorage(const std::string &storage, std::string &foreign)
{
    constexpr int kStorageLevels = 1;   // the storage, its subfolders, their files
    return velt::platform::RemoveOwnTree(storage, kStorageLevels, IsStorageEntry, foreign);
}

bool MoveStorage(const std::string &from, const std::string &to)
{
    struct stat st {};
    if (EntryStat(from, &st) != 0)
        return errno == ENOENT ? true : (SetLastErrorFromErrno(), false);
    if (EntryRename(from, to, RENAME_NOREPLACE) == 0) {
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
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);   // a link or a file in the storage's place: never followed
        return false;
    }
    if (EntryMakeFolder(to, kStorageFolderMode) != 0) {
        if (errno == EEXIST)
            SetLastError(ERROR_ALREADY_EXISTS);
        else
            SetLastErrorFromErrno();
        return false;
    }
    std::set<std::string> names;
    bool ok = ListNames(from, names);
    for (auto name = names.begin(); ok && name != names.end(); ++name) {
        std::string sub = from + "/" + *name, subTarget = to + "/" + *name;
        struct stat entry {};
        bool folder = EntryStat(sub, &entry) == 0 && S_ISDIR(entry.st_mode);   // a link is copied as no folder
        ok = folder ? MakeFolder(subTarget) : CopyBytes(sub, subTarget);
        if (ok && folder) {
            std::set<std::string> files;
            ok = ListNames(sub, files);
            for (auto file = files.begin(); ok && file != files.end(); ++file)
                ok = CopyBytes(sub + "/" + *file, subTarget + "/" + *file);
            if (ok && !SyncFolder(subTarget)) {
                SetLastErrorFromErrno();
                ok = false;
            }
        }
    }
    if (!ok) {
        DWORD err = GetLastError();
        RemoveStorage(to);
        SetLastError(err ? err : ERROR_CANTWRITE);
        return false;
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
