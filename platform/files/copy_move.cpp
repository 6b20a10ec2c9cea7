// copy_move.cpp - copying, moving, replacing and deleting files, each honouring
// the share modes of open handles (see fileapi.h).
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_object.h"
#include "platform/files/text_convert.h"
#include "platform/files/file_share.h"
#include "platform/files/sync_io.h"
#include "platform/files/shared_folders.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velt::platform;

namespace {

// OpenForCheck - a descriptor on an existing file, for share checks.
int OpenForCheck(const std::string &path) { return EntryOpen(path, O_RDONLY | O_NONBLOCK); }

// FlushCopy - fsync the file at `path` and then its folder; false with
// errno set when either fails.
bool FlushCopy(const std::string &path)
{
    int fd = EntryOpen(path, O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    int err = errno;
    close(fd);
    errno = err;
    return ok && SyncFolderOf(path);
}

BOOL CopyPath(const std::string &from, const std::string &to, bool failIfExists)
{
    HANDLE src = OpenFile(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (src == INVALID_HANDLE_VALUE)
        return FALSE;
    HANDLE dst = OpenFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0);
    if (dst == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        CloseHandle(src);
        return Fail(e == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : e);
    }
    FileRef s(src), d(dst);
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(s->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(d->fd, buf, static_cast<size_t>(n));
        if (!ok)
            break;
    }
    if (ok) {
        struct stat st {};
        if (fstat(s->fd, &st) == 0) {
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(d->fd, times);
            fchmod(d->fd, st.st_mode & 07777);
        }
        // A copy whose close reports a write error is no copy.
        ok = CloseErrors(d->fd);
    }
    DWORD err = ok ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    CloseHandle(src);
    CloseHandle(dst);
    if (!ok) {
        EntryUnlink(to);  // no half copy under the target's name
        return Fail(err);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MovePath(const std::string &from, const std::string &to, DWORD flags)
{
    if (from.empty() || to.empty())
        return Fail(ERROR_PATH_NOT_FOUND);
    int fd = OpenForCheck(from);
    auto rename = [&]() -> DWORD {
        unsigned how = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
        // Never a second name on the way: where RENAME_NOREPLACE is missing
        // the step looks and renames under a lock (shared_folders.h).
        if (EntryRename(from, to, how) == 0)
            return ERROR_SUCCESS;
        int e = errno;
        if (e == EEXIST || e == ENOTEMPTY)
            return ERROR_ALREADY_EXISTS;
        if (e == EXDEV)
            return ERROR_NOT_SAME_DEVICE;
        struct stat st {};
        return ErrorForPath(e, e == ENOENT && EntryStat(from, &st) == 0 ? to : from);
    };
    DWORD err = fd >= 0 ? RunIfDeleteAllowed(fd, rename) : rename();
    if (fd >= 0)
        close(fd);
    if (err == ERROR_NOT_SAME_DEVICE && (flags & MOVEFILE_COPY_ALLOWED)) {
        /*
         * Across file systems: copy, and with write-through flush the copy
         * and its name before the source goes. A copy that cannot be
         * flushed is removed and the source kept: the file exists once,
         * wherever it is.
         */
        if (!CopyPath(from, to, !(flags & MOVEFILE_REPLACE_EXISTING)))
            return FALSE;
        if ((flags & MOVEFILE_WRITE_THROUGH) && !FlushCopy(to)) {
            DWORD flushErr = Win32ErrorFromErrno(errno);
            EntryUnlink(to);
            return Fail(flushErr);
        }
        if (EntryUnlink(from) != 0)
            return Fail(Win32ErrorFromErrno(errno));
        err = ERROR_SUCCESS;
    }
    if (err != ERROR_SUCCESS)
        return Fail(err);
    if ((flags & MOVEFILE_WRITE_THROUGH) && (!SyncFolderOf(to) || !SyncFolderOf(from)))
        return Fail(Win32ErrorFromErrno(errno));  // moved, but the move may not survive a crash
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeletePath(const std::string &path)
{
    struct stat st {};
    if (EntryStat(path, &st) != 0)
        return Fail(ErrorForPath(errno, path));
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    int fd = OpenForCheck(path);
    auto del = [&]() -> DWORD { return EntryUnlink(path) == 0 ? ERROR_SUCCESS : ErrorForPath(errno, path); };
    DWORD err = fd >= 0 ? RunIfDeleteAllowed(fd, del) : del();
    if (fd >= 0)
        close(fd);
    if (err != ERROR_SUCCESS)
        return Fail(err);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ReplacePath(const std::string &replaced, const std::string &replacement, const std::string &backup)
{
    struct stat st {};
    if (EntryStat(replaced, &st) != 0)
        return Fail(ErrorForPath(errno, replaced));
    if (!backup.empty()) {
        /*
         * The backup is a copy, not a second name of the replaced file: a
         * file of a shared folder has one name at every moment.
         */
        EntryUnlink(backup);
        if (!CopyPath(replaced, backup, true))
            return FALSE;
    }
    return MovePath(replacement, replaced, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) { return CopyPath(NativePath(from), NativePath(to), failIfExists); }
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) { return CopyPath(NativePath(from), NativePath(to), failIfExists); }

BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE, void *, BOOL *cancel, DWORD flags)
{
    if (cancel && *cancel)
        return Fail(ERROR_REQUEST_ABORTED);
    return CopyPath(NativePath(from), NativePath(to), flags & COPY_FILE_FAIL_IF_EXISTS);
}

BOOL DeleteFileW(LPCWSTR path) { return DeletePath(NativePath(path)); }
BOOL DeleteFileA(LPCSTR path) { return DeletePath(NativePath(path)); }
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MovePath(NativePath(from), NativePath(to), MOVEFILE_COPY_ALLOWED); }
BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MovePath(NativePath(from), NativePath(to), MOVEFILE_COPY_ALLOWED); }
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) { return MovePath(NativePath(from), NativePath(to), flags); }
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) { return MovePath(NativePath(from), NativePath(to), flags); }

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD, void *, void *)
{
    return ReplacePath(NativePath(replaced), NativePath(replacement), NativePath(backup));
}

BOOL ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD, void *, void *)
{
    return ReplacePath(NativePath(replaced), NativePath(replacement), NativePath(backup));
}
