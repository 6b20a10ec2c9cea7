// file_object.cpp - the file layer's shared internals: the open-file object,
// entry facts, error translation and the one open routine (see file_object.h).
#include "platform/files/file_object.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_share.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_folders.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::platform {

namespace {

int AccessBits(DWORD access)
{
    int bits = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE))
        bits |= kShareRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        bits |= kShareWrite;
    if (access & (GENERIC_ALL | DELETE))
        bits |= kShareDelete;
    return bits;
}

}  // namespace

FileObject::~FileObject()
{
    if (deleteOnClose)
        EntryUnlink(path);
    if (fd >= 0)
        close(fd);
}

FILETIME ToFileTime(const struct statx_timestamp &t)
{
    uint64_t v = (static_cast<uint64_t>(t.tv_sec + 11644473600LL)) * 10000000ULL + t.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

bool StatPath(int dirfd, const std::string &path, FileFacts &out, bool isDescriptor, bool follow)
{
    struct statx sx {};
    int rc;
    if (isDescriptor) {
        rc = statx(dirfd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx);
    } else if (dirfd == AT_FDCWD) {
        // A full path: below a shared folder it is reached by descriptor and
        // a link there is described, never followed.
        EntryAt at(path);
        rc = at.ok() ? statx(at.dir(), at.name(), follow && !at.shared() ? 0 : AT_SYMLINK_NOFOLLOW,
                             STATX_BASIC_STATS | STATX_BTIME, &sx)
                     : -1;
    } else {
        rc = statx(dirfd, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
    }
    if (rc != 0)
        return false;
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    DWORD attrs = 0;
    if (S_ISDIR(sx.stx_mode))
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(sx.stx_mode & S_IWUSR))
        attrs |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    out.attributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    out.size = sx.stx_size;
    out.lastWrite = ToFileTime(sx.stx_mtime);
    out.lastAccess = ToFileTime(sx.stx_atime);
    out.creation = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime) : out.lastWrite;
    return true;
}

// MissingError - ERROR_PATH_NOT_FOUND when the folder of `path` is missing,
// else ERROR_FILE_NOT_FOUND (the distinction callers of the system make).
DWORD MissingError(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    EntryAt folder(path.substr(0, slash));
    bool found = folder.ok() && fstatat(folder.dir(), folder.name(), &st, folder.shared() ? AT_SYMLINK_NOFOLLOW : 0) == 0;
    return found && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorForPath(int e, const std::string &path)
{
    return e == ENOENT || e == ENOTDIR ? MissingError(path) : Win32ErrorFromErrno(e);
}

FileObject *FileFromHandle(HANDLE h)
{
    return ReferenceHandleAs<FileObject>(h);
}


BOOL Fail(DWORD err)
{
    SetLastError(err);
    return FALSE;
}

HANDLE OpenFile(const std::string &path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    /*
     * Sanity checks.
     */
    if (path.empty() || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int want = AccessBits(access);
    bool write = want & kShareWrite;
    if ((disposition == TRUNCATE_EXISTING) && !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The MTA's own file (the file layer sets it exactly; below a shared
    // folder the mode of its place).
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;

    /*
     * Open without truncating: a file in use must not lose its content
     * before the share test has passed. Always open for reading as well
     * (the share locks need it); fall back to write-only without share
     * bookkeeping when the user may not read the file.
     */
    bool existed = true;
    int base = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
    int fd = -1;
    if (disposition == CREATE_NEW) {
        fd = EntryOpen(path, base | O_CREAT | O_EXCL, mode);
        existed = false;
    } else if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        fd = EntryOpen(path, base | O_CREAT | O_EXCL, mode);
        if (fd >= 0)
            existed = false;
        else if (errno == EEXIST)
            fd = EntryOpen(path, base);
    } else {
        fd = EntryOpen(path, base);
    }
    bool shareTracked = true;
    if (fd < 0 && errno == EACCES && write && !(want & kShareRead)) {
        fd = EntryOpen(path, (base & ~O_RDWR) | O_WRONLY | (disposition == CREATE_NEW ? O_CREAT | O_EXCL : 0), mode);
        shareTracked = false;
    }
    if (fd < 0) {
        int e = errno;
        SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ErrorForPath(e, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    /*
     * The share test, then the truncation the disposition asks for.
     */
    if (shareTracked && want) {
        DWORD e = TakeShareLocks(fd, want, static_cast<int>(share & 7));
        if (e != ERROR_SUCCESS) {
            close(fd);
            if (!existed)
                EntryUnlink(path);  // we created it; leave nothing behind
            SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        SetLastErrorFromErrno(e);
        return INVALID_HANDLE_VALUE;
    }
    auto *f = new FileObject;
    f->fd = fd;
    f->path = path;
    f->canRead = want & kShareRead;
    f->canWrite = write;
    f->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return MakeHandle(f);
}

}  // namespace velt::platform
