// fileapi.cpp - files, folders, copies and moves over POSIX.
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/file_share.h"
#include "platform/files/file_object.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/wait.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using velt::platform::NativePath;

namespace velt::platform {

// Removes the file by its stored path before closing the descriptor, so the name that goes is
// whatever is at that path now, not necessarily the entry the descriptor refers to.
FileObject::~FileObject()
{
    if (deleteOnClose)
        unlink(path.c_str());
    if (fd >= 0)
        close(fd);
}

FILETIME ToFileTime(const struct statx_timestamp &t)
{
    // Seconds are shifted by a fixed offset and scaled to 100-nanosecond units, and the
    // nanoseconds are divided down to the same unit. For example, tv_sec 0 and tv_nsec 250 give
    // 11644473600 * 10000000 + 2. The 64-bit sum is then split into the low and high DWORD halves.
    uint64_t v = (static_cast<uint64_t>(t.tv_sec + 11644473600LL)) * 10000000ULL + t.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Stats either the descriptor itself (AT_EMPTY_PATH with an empty name) or `path` relative to
// dirfd, following links. It fills FileFacts from the mode, the size and the timestamps. False
// leaves errno from statx for the caller's error translation.
bool StatPath(int dirfd, const std::string &path, FileFacts &out, bool isDescriptor)
{
    struct statx sx {};
    int rc = isDescriptor ? statx(dirfd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                          : statx(dirfd, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
    if (rc != 0)
        return false;
    // The hidden test looks at the text after the last slash: "/home/u/.cfg" gives ".cfg", a path
    // with no slash is used whole, and "dir/" gives an empty name, which is never hidden.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    DWORD attrs = 0;
    if (S_ISDIR(sx.stx_mode))
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is judged by the owner write bit alone, so a file writable by group or others but
    // not by its owner still reports read-only.
    if (!(sx.stx_mode & S_IWUSR))
        attrs |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    // With no bit set, the value is FILE_ATTRIBUTE_NORMAL rather than zero: a writable regular
    // file without a leading dot reports NORMAL, and ".profile" at mode 0444 reports
    // HIDDEN|READONLY.
    out.attributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    out.size = sx.stx_size;
    out.lastWrite = ToFileTime(sx.stx_mtime);
    out.lastAccess = ToFileTime(sx.stx_atime);
    // When the file system does not report a birth time, statx leaves STATX_BTIME out of stx_mask,
    // and the creation time falls back to the last write time.
    out.creation = (sx.stx_mask & STATX_BTIME) ? ToFileTime(sx.stx_btime) : out.lastWrite;
    return true;
}

// MissingError - ERROR_PATH_NOT_FOUND when the folder of `path` is missing,
// else ERROR_FILE_NOT_FOUND (the distinction callers of the system make).
DWORD MissingError(const std::string &path)
{
    // With no slash, or only a leading one, the folder is the current one or the root, which is
    // taken as present. Otherwise the part before the last slash is checked: for "/a/b/c", if
    // "/a/b" is missing or is not a folder, the result is PATH_NOT_FOUND.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    std::string folder = path.substr(0, slash);
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorForPath(int e, const std::string &path)
{
    // ENOTDIR also goes through the folder check, because it means some component before the last
    // one is not a folder.
    return e == ENOENT || e == ENOTDIR ? MissingError(path) : Win32ErrorFromErrno(e);
}

FileObject *FileFromHandle(HANDLE h)
{
    // The object carries a reference. FileRef below pairs each of these calls with ReleaseObject.
    return ReferenceHandleAs<FileObject>(h);
}

}  // namespace velt::platform

using namespace velt::platform;

namespace {

// Maps a Win32 access mask onto the kShare* bit set used by the share locks. GENERIC_EXECUTE
// counts as reading, and GENERIC_ALL yields all three bits. GENERIC_READ|GENERIC_WRITE gives 3. A
// mask holding none of the listed rights gives 0, which makes OpenFile skip the share locks.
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

BOOL Fail(DWORD err)
{
    // Lets error paths set the last error and return FALSE in a single return statement.
    SetLastError(err);
    return FALSE;
}

// Scoped reference to a file handle's object.
class FileRef {
public:
    // When the handle is not a file, f_ is null and the bool conversion is false. Callers must
    // test it before using operator->.
    explicit FileRef(HANDLE h) : f_(FileFromHandle(h)) {}
    ~FileRef()
    {
        if (f_)
            ReleaseObject(f_);
    }
    // Copying is deleted so that the single reference is released exactly once, by this object's
    // destructor.
    FileRef(const FileRef &) = delete;
    FileRef &operator=(const FileRef &) = delete;
    FileObject *operator->() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }

private:
    FileObject *f_;
};

HANDLE OpenFile(const std::string &path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    /*
     * Sanity checks.
     */
    if (path.empty() || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        // An empty path is reported as a missing path. A disposition outside
        // CREATE_NEW..TRUNCATE_EXISTING is an invalid parameter.
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int want = AccessBits(access);
    bool write = want & kShareWrite;
    // TRUNCATE_EXISTING would empty the file, so it requires write access in the mask.
    if ((disposition == TRUNCATE_EXISTING) && !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The mode takes effect only when O_CREAT actually creates the file, and the process umask
    // still applies to it.
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    /*
     * Open without truncating: a file in use must not lose its content
     * before the share test has passed. Always open for reading as well
     * (the share locks need it); fall back to write-only without share
     * bookkeeping when the user may not read the file.
     */
    bool existed = true;
    // The read side is part of every mode, because TakeShareLocks needs the descriptor open for
    // reading.
    int base = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
    int fd = -1;
    if (disposition == CREATE_NEW) {
        fd = open(path.c_str(), base | O_CREAT | O_EXCL, mode);
        existed = false;
    } else if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        // Exclusive creation is tried first so that `existed` is known exactly. This decides both
        // the later truncation and the ERROR_ALREADY_EXISTS result. On EEXIST the existing file is
        // opened without O_CREAT.
        fd = open(path.c_str(), base | O_CREAT | O_EXCL, mode);
        if (fd >= 0)
            existed = false;
        else if (errno == EEXIST)
            fd = open(path.c_str(), base);
    } else {
        fd = open(path.c_str(), base);
    }
    bool shareTracked = true;
    // Applies only when write was asked for without read and the read-write open was refused. The
    // write-only descriptor cannot carry the share locks, so that open takes part in no share
    // test.
    if (fd < 0 && errno == EACCES && write && !(want & kShareRead)) {
        fd = open(path.c_str(), (base & ~O_RDWR) | O_WRONLY | (disposition == CREATE_NEW ? O_CREAT | O_EXCL : 0), mode);
        shareTracked = false;
    }
    if (fd < 0) {
        int e = errno;
        // EEXIST can only come from O_EXCL, meaning CREATE_NEW met an existing file. Other errors
        // get the file-versus-path distinction from ErrorForPath.
        SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : ErrorForPath(e, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // A folder opens under POSIX but is refused here unless FILE_FLAG_BACKUP_SEMANTICS is given. A
    // failed fstat lets the open continue.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    /*
     * The share test, then the truncation the disposition asks for.
     */
    if (shareTracked && want) {
        // Only the low three share bits are kept; they line up with kShareRead, kShareWrite and
        // kShareDelete (1, 2, 4).
        DWORD e = TakeShareLocks(fd, want, static_cast<int>(share & 7));
        if (e != ERROR_SUCCESS) {
            close(fd);
            // Only a file this call created is unlinked; an existing file is left untouched on a
            // sharing violation.
            if (!existed)
                unlink(path.c_str());  // we created it; leave nothing behind
            SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Truncation happens only after the share test has passed, so a conflicting opener never sees
    // its file emptied. A newly created file is already empty.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        SetLastErrorFromErrno(e);
        return INVALID_HANDLE_VALUE;
    }
    auto *f = new FileObject;
    f->fd = fd;
    f->path = path;
    // A write-only fallback open leaves canRead false, and ReadFile then refuses the handle.
    f->canRead = want & kShareRead;
    f->canWrite = write;
    f->deleteOnClose = flags & FILE_FLAG_DELETE_ON_CLOSE;
    // The open succeeded, but the last error is still set to ERROR_ALREADY_EXISTS when
    // CREATE_ALWAYS or OPEN_ALWAYS found an existing file.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return MakeHandle(f);
}

// OpenForCheck - a descriptor on an existing file, for share checks.
int OpenForCheck(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

// SyncFolderOf - fsync the folder that holds `path` (a rename's durability).
void SyncFolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/x" gives "/", and "/d/x" gives "/d". An open or fsync failure is
    // ignored.
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Opens the source allowing other readers and the target with no sharing. Copies in 64 KiB blocks,
// then applies the source's access and modification times and its permission bits to the target.
BOOL CopyPath(const std::string &from, const std::string &to, bool failIfExists)
{
    HANDLE src = OpenFile(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (src == INVALID_HANDLE_VALUE)
        return FALSE;
    HANDLE dst = OpenFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0);
    if (dst == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        CloseHandle(src);
        // The source handle is closed before failing, and the last error of the target's open is
        // passed on.
        return Fail(e == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : e);
    }
    FileRef s(src), d(dst);
    bool ok = true;
    char buf[65536];
    for (;;) {
        // EINTR restarts the read. A return of 0 is end of file and ends the copy successfully; a
        // negative return marks failure.
        ssize_t n = read(s->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Retries partial and interrupted writes until the whole block is written. A write of 0
        // bytes counts as failure, so the loop cannot spin.
        for (ssize_t off = 0; off < n && ok;) {
            ssize_t w = write(d->fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            off += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    // errno is read here, before the close calls below can change it.
    DWORD err = ok ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    if (ok) {
        struct stat st {};
        if (fstat(s->fd, &st) == 0) {
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(d->fd, times);
            // The times and the mode are set only after every byte was written, and failures of
            // these two calls are ignored.
            fchmod(d->fd, st.st_mode & 07777);
        }
    }
    CloseHandle(src);
    CloseHandle(dst);
    if (!ok) {
        // On failure the target is unlinked, even when CREATE_ALWAYS had truncated an existing
        // file there.
        unlink(to.c_str());  // no half copy under the target's name
        return Fail(err);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The source is opened only for the share check. When it cannot be opened (missing, unreadable, or
// a folder not openable this way), the rename runs without the check.
BOOL MovePath(const std::string &from, const std::string &to, DWORD flags)
{
    if (from.empty() || to.empty())
        return Fail(ERROR_PATH_NOT_FOUND);
    int fd = OpenForCheck(from);
    auto rename = [&]() -> DWORD {
        // Without MOVEFILE_REPLACE_EXISTING, the rename refuses to replace an existing target.
        unsigned how = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) == 0)
            return ERROR_SUCCESS;
        int e = errno;
        // Example: a file system that rejects the flag returns EINVAL. For a non-folder, link then
        // unlink gives the same no-replace result, with link failing EEXIST if the target exists.
        if (e == EINVAL && how == RENAME_NOREPLACE) {
            // The file system lacks RENAME_NOREPLACE: link() refuses to replace too.
            struct stat st {};
            if (lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                if (link(from.c_str(), to.c_str()) == 0)
                    return unlink(from.c_str()) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
                e = errno;
            }
        }
        if (e == EEXIST || e == ENOTEMPTY)
            return ERROR_ALREADY_EXISTS;
        if (e == EXDEV)
            return ERROR_NOT_SAME_DEVICE;
        // ENOENT while the source still exists means the missing piece is on the target side, so
        // the target path is used to choose between file and path not found.
        return ErrorForPath(e, e == ENOENT && access(from.c_str(), F_OK) == 0 ? to : from);
    };
    // When a descriptor is open, the rename runs under the file's gate and is refused if another
    // open denies deleting.
    DWORD err = fd >= 0 ? RunIfDeleteAllowed(fd, rename) : rename();
    if (fd >= 0)
        close(fd);
    // A cross-device move becomes copy then delete. The copy's fail-if-exists mirrors the absence
    // of MOVEFILE_REPLACE_EXISTING.
    if (err == ERROR_NOT_SAME_DEVICE && (flags & MOVEFILE_COPY_ALLOWED)) {
        if (!CopyPath(from, to, !(flags & MOVEFILE_REPLACE_EXISTING)))
            return FALSE;
        // With write-through, the copy and its folder entry are synced before the source is
        // removed, so a crash never loses both.
        if (flags & MOVEFILE_WRITE_THROUGH) {
            int out = open(to.c_str(), O_RDONLY | O_CLOEXEC);
            if (out >= 0) {
                fsync(out);
                close(out);
            }
            SyncFolderOf(to);
        }
        if (unlink(from.c_str()) != 0)
            return Fail(Win32ErrorFromErrno(errno));
        err = ERROR_SUCCESS;
    }
    if (err != ERROR_SUCCESS)
        return Fail(err);
    if (flags & MOVEFILE_WRITE_THROUGH) {
        // Both folders are synced because a rename changes the entries of the target folder and
        // the source folder.
        SyncFolderOf(to);
        SyncFolderOf(from);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeletePath(const std::string &path)
{
    struct stat st {};
    // lstat means a symbolic link is removed itself, not its target. Folders are refused with
    // ACCESS_DENIED, as on the system being emulated.
    if (lstat(path.c_str(), &st) != 0)
        return Fail(ErrorForPath(errno, path));
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    int fd = OpenForCheck(path);
    auto del = [&]() -> DWORD { return unlink(path.c_str()) == 0 ? ERROR_SUCCESS : ErrorForPath(errno, path); };
    // When the file cannot be opened for the check, it is unlinked without consulting share modes.
    DWORD err = fd >= 0 ? RunIfDeleteAllowed(fd, del) : del();
    if (fd >= 0)
        close(fd);
    if (err != ERROR_SUCCESS)
        return Fail(err);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD Attributes(const std::string &path)
{
    FileFacts f;
    // An empty path is reported as a missing path without calling stat.
    if (path.empty() || !StatPath(AT_FDCWD, path, f, false)) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ErrorForPath(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return f.attributes;
}

BOOL AttributesEx(const std::string &path, void *info)
{
    FileFacts f;
    // The output pointer is checked before the path is examined.
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!StatPath(AT_FDCWD, path, f, false))
        return Fail(ErrorForPath(errno, path));
    auto *d = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(info);
    d->dwFileAttributes = f.attributes;
    d->ftCreationTime = f.creation;
    d->ftLastAccessTime = f.lastAccess;
    d->ftLastWriteTime = f.lastWrite;
    // The 64-bit size is split into high and low halves: 5 GiB gives high 1 and low 0x40000000.
    d->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(f.size);
    return TRUE;
}

BOOL MakeFolder(const std::string &path)
{
    std::string p = path;
    // Trailing slashes are trimmed but a lone "/" is kept: "a/b//" becomes "a/b".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return Fail(ERROR_PATH_NOT_FOUND);
    // The 0777 mode is reduced by the umask. An existing entry of any kind gives
    // ERROR_ALREADY_EXISTS.
    if (mkdir(p.c_str(), 0777) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorForPath(errno, p));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// PutWide - copy text into a caller's buffer the way the folder queries do:
// the length without terminator, or the size needed with it.
DWORD PutWide(const std::string &text, LPWSTR buffer, DWORD size)
{
    std::u16string w = Utf16FromUtf8(text);
    // The buffer must hold the text plus its terminator. Example: "/tmp/" is 5 units, so a size of
    // 5 returns 6 and copies nothing, and a size of 6 copies and returns 5.
    if (!buffer || size <= w.size())
        return static_cast<DWORD>(w.size() + 1);
    CopyToWide(w, buffer, size);
    return static_cast<DWORD>(w.size());
}

// The high half is shifted above the low half: high 1 and low 0 give 4294967296.
LONGLONG WholeOffset(DWORD low, DWORD high) { return static_cast<LONGLONG>((static_cast<uint64_t>(high) << 32) | low); }

BOOL RangeLock(HANDLE file, bool lock, bool exclusive, bool wait, LONGLONG offset, LONGLONG length)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    // Negative values and ranges starting at or beyond kLockableEnd are refused, since those
    // offsets hold the share bytes.
    if (offset < 0 || length < 0 || offset >= kLockableEnd)
        return Fail(ERROR_INVALID_PARAMETER);
    // Length 0 means up to the end. Both 0 and an overlong length are cut at kLockableEnd, so
    // offset 100 becomes a range of kLockableEnd - 100 bytes that never touches the share locks.
    if (length == 0 || length > kLockableEnd - offset)
        length = kLockableEnd - offset;  // up to the share bytes, never over them
    struct flock fl {};
    // An exclusive request on a handle without write access becomes a shared lock.
    fl.l_type = !lock ? F_UNLCK : (exclusive && f->canWrite) ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    int rc;
    // EINTR restarts the call. The waiting form is used only when `wait` is set.
    while ((rc = fcntl(f->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return Fail(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : Win32ErrorFromErrno(errno));
    return TRUE;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE)
{
    // The security attributes and the template handle are ignored.
    return OpenFile(NativePath(path), access, share, disposition, flags);
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE)
{
    return OpenFile(NativePath(path), access, share, disposition, flags);
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED)
{
    // The count is cleared first, so every failure reports 0 bytes.
    if (read)
        *read = 0;
    FileRef f(file);
    if (!f)
        return FALSE;
    if (!f->canRead)
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && count)
        return Fail(ERROR_NOACCESS);
    DWORD done = 0;
    while (done < count) {
        // Loops until `count` bytes have arrived or end of file is reached, retrying on EINTR.
        ssize_t n = ::read(f->fd, static_cast<char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(Win32ErrorFromErrno(errno));
        if (n == 0)
            break;  // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (read)
        *read = done;
    return TRUE;
}

// Writes until the whole count is done. On an error the bytes already written are still reported
// through `written`.
BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED)
{
    if (written)
        *written = 0;
    FileRef f(file);
    if (!f)
        return FALSE;
    if (!f->canWrite)
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && count)
        return Fail(ERROR_NOACCESS);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, static_cast<const char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (written)
                *written = done;
            return Fail(Win32ErrorFromErrno(errno));
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    // The whence table below is indexed by method, in the order FILE_BEGIN, FILE_CURRENT and
    // FILE_END.
    if (method > FILE_END)
        return Fail(ERROR_INVALID_PARAMETER);
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t target = distance.QuadPart;
    // For the current-position and end methods, the base is read first and the target is computed
    // here. A negative result is refused before the absolute seek.
    if (method != FILE_BEGIN) {
        off_t from = lseek(f->fd, 0, whence[method]);
        if (from < 0)
            return Fail(Win32ErrorFromErrno(errno));
        target += from;
    }
    if (target < 0)
        return Fail(ERROR_NEGATIVE_SEEK);
    off_t pos = lseek(f->fd, target, SEEK_SET);
    if (pos < 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (newPosition)
        newPosition->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method)
{
    LARGE_INTEGER d{}, pos{};
    // With a high half, the two halves form a 64-bit distance. Without one, the 32-bit value is
    // sign-extended: distance -1 moves back one byte, while -1 with a high half of 0 means
    // 0xFFFFFFFF.
    d.QuadPart = distanceHigh ? WholeOffset(static_cast<DWORD>(distance), static_cast<DWORD>(*distanceHigh))
                              : static_cast<LONGLONG>(distance);
    if (!SetFilePointerEx(file, d, &pos, method))
        return INVALID_SET_FILE_POINTER;
    // Without distanceHigh, a resulting position above 32 bits cannot be returned and is reported
    // as an error.
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(pos.QuadPart >> 32);
    else if (pos.QuadPart > 0xFFFFFFFFLL) {
        SetLastError(ERROR_INVALID_PARAMETER);  // the result would not fit
        return INVALID_SET_FILE_POINTER;
    }
    SetLastError(ERROR_SUCCESS);  // callers tell a position of 0xFFFFFFFF by this
    return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (size)
        size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD *sizeHigh)
{
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(file, &s))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(s.QuadPart >> 32);
    // The last error is set to success so that callers can tell a size whose low half is
    // 0xFFFFFFFF from INVALID_FILE_SIZE.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(s.QuadPart);
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    FileFacts facts;
    // The times come from the descriptor. The stored path is only passed through to StatPath,
    // which names the entry by it.
    if (!StatPath(f->fd, f->path, facts, true))
        return Fail(Win32ErrorFromErrno(errno));
    if (creation)
        *creation = facts.creation;
    if (lastAccess)
        *lastAccess = facts.lastAccess;
    if (lastWrite)
        *lastWrite = facts.lastWrite;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    return fsync(f->fd) == 0 ? TRUE : Fail(Win32ErrorFromErrno(errno));
}

BOOL SetEndOfFile(HANDLE file)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    if (!f->canWrite)
        return Fail(ERROR_ACCESS_DENIED);
    // The file is cut or extended to the current position.
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    // LockFile always asks for an exclusive lock and never waits.
    return RangeLock(file, true, true, false, WholeOffset(offsetLow, offsetHigh), WholeOffset(lengthLow, lengthHigh));
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    // LockFileEx reads the lock offset from the OVERLAPPED structure, so that structure is
    // required.
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    return RangeLock(file, true, flags & LOCKFILE_EXCLUSIVE_LOCK, !(flags & LOCKFILE_FAIL_IMMEDIATELY),
                     WholeOffset(overlapped->Offset, overlapped->OffsetHigh), WholeOffset(lengthLow, lengthHigh));
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    // Unlocking clamps the range the same way as locking, so a length of 0 covers the same range a
    // length-0 lock took.
    return RangeLock(file, false, false, false, WholeOffset(offsetLow, offsetHigh), WholeOffset(lengthLow, lengthHigh));
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    return RangeLock(file, false, false, false, WholeOffset(overlapped->Offset, overlapped->OffsetHigh),
                     WholeOffset(lengthLow, lengthHigh));
}

DWORD GetFileAttributesW(LPCWSTR path) { return Attributes(NativePath(path)); }
DWORD GetFileAttributesA(LPCSTR path) { return Attributes(NativePath(path)); }
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS, void *info) { return AttributesEx(NativePath(path), info); }
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS, void *info) { return AttributesEx(NativePath(path), info); }

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    // Only FILE_ATTRIBUTE_READONLY is acted on, and folders are accepted unchanged.
    std::string p = NativePath(path);
    struct stat st {};
    if (stat(p.c_str(), &st) != 0)
        return Fail(ErrorForPath(errno, p));
    if (S_ISDIR(st.st_mode))
        return TRUE;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears every write bit, but clearing it restores only the owner's: 0664
    // becomes 0444, then 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (chmod(p.c_str(), mode) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) { return CopyPath(NativePath(from), NativePath(to), failIfExists); }
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) { return CopyPath(NativePath(from), NativePath(to), failIfExists); }

BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE, void *, BOOL *cancel, DWORD flags)
{
    // The progress routine is ignored, and cancellation is checked once, before the copy starts.
    if (cancel && *cancel)
        return Fail(ERROR_REQUEST_ABORTED);
    return CopyPath(NativePath(from), NativePath(to), flags & COPY_FILE_FAIL_IF_EXISTS);
}

BOOL DeleteFileW(LPCWSTR path) { return DeletePath(NativePath(path)); }
BOOL DeleteFileA(LPCSTR path) { return DeletePath(NativePath(path)); }
// MoveFile allows a cross-device copy but never replaces an existing target.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MovePath(NativePath(from), NativePath(to), MOVEFILE_COPY_ALLOWED); }
BOOL MoveFileA(LPCSTR from, LPCSTR to) { return MovePath(NativePath(from), NativePath(to), MOVEFILE_COPY_ALLOWED); }
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) { return MovePath(NativePath(from), NativePath(to), flags); }
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) { return MovePath(NativePath(from), NativePath(to), flags); }

namespace {

BOOL ReplacePath(const std::string &replaced, const std::string &replacement, const std::string &backup)
{
    // The file being replaced must exist before anything else is done.
    if (access(replaced.c_str(), F_OK) != 0)
        return Fail(ErrorForPath(errno, replaced));
    if (!backup.empty()) {
        // Any old backup is removed first, and that result is ignored. The backup is a hard link,
        // so the replaced file stays in place until the move.
        unlink(backup.c_str());
        if (link(replaced.c_str(), backup.c_str()) != 0)
            return Fail(Win32ErrorFromErrno(errno));
    }
    // The replacement is moved over the replaced file with write-through, so both folders are
    // synced.
    return MovePath(replacement, replaced, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD, void *, void *)
{
    return ReplacePath(NativePath(replaced), NativePath(replacement), NativePath(backup));
}

BOOL ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD, void *, void *)
{
    return ReplacePath(NativePath(replaced), NativePath(replacement), NativePath(backup));
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) { return MakeFolder(NativePath(path)); }
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) { return MakeFolder(NativePath(path)); }
// The template folder is ignored.
BOOL CreateDirectoryExW(LPCWSTR, LPCWSTR path, LPSECURITY_ATTRIBUTES) { return MakeFolder(NativePath(path)); }

BOOL RemoveDirectoryW(LPCWSTR path)
{
    std::string p = NativePath(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    // EEXIST is treated like ENOTEMPTY, since POSIX lets rmdir report a non-empty folder with
    // either code.
    if (rmdir(p.c_str()) != 0)
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorForPath(errno, p));
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    // A working directory longer than this buffer makes getcwd fail, and the call returns 0.
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        SetLastErrorFromErrno();
        return 0;
    }
    return PutWide(cwd, buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    std::string p = NativePath(path);
    return chdir(p.c_str()) == 0 ? TRUE : Fail(ErrorForPath(errno, p));
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    // TMPDIR is used when set and non-empty, otherwise /tmp, and the result always ends in a
    // slash.
    const char *tmp = std::getenv("TMPDIR");
    std::string t = tmp && *tmp ? tmp : "/tmp";
    if (t.back() != '/')
        t += '/';
    return PutWide(t, buffer, size);
}

DWORD GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    std::string w = MachineRoot() + "/windows";
    // The folder is created on each call, and the result of mkdir is ignored.
    mkdir(w.c_str(), 0777);
    return PutWide(w, buffer, size);
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    if (!folder || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base = folder;
    if (!base.empty() && base.back() != u'\\' && base.back() != u'/')
        base += u'/';
    // At most three prefix characters are kept.
    std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : u"";
    auto nameFor = [&](UINT n) {
        char hex[16];
        // Names use the low 16 bits of n in hex. Example: folder "t", prefix "abcd" and unique
        // 0x12345 give "t/abc2345.TMP" with 0x12345 returned, and no file is created for a nonzero
        // unique.
        std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
        return base + pre + Utf16FromUtf8(hex) + u".TMP";
    };
    UINT n = unique;
    if (unique == 0) {
        // Find a free number and create the file, so no one else takes it.
        UINT start = (GetTickCount() ^ static_cast<UINT>(getpid())) & 0xFFFF;
        for (UINT i = 0; i < 0x10000; ++i) {
            // A number of zero is replaced by 1.
            n = ((start + i) & 0xFFFF) ? (start + i) & 0xFFFF : 1;
            std::u16string name = nameFor(n);
            if (name.size() >= MAX_PATH) {
                SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return 0;
            }
            // CREATE_NEW claims the name atomically, so two callers cannot both return the same
            // file.
            HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                CopyToWide(name, tempFileName, MAX_PATH);
                return n;
            }
            // Any error other than an existing file ends the search, and that error is left as the
            // last error.
            if (GetLastError() != ERROR_FILE_EXISTS)
                return 0;
        }
        SetLastError(ERROR_FILE_EXISTS);
        return 0;
    }
    std::u16string name = nameFor(n);
    if (name.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    CopyToWide(name, tempFileName, MAX_PATH);
    return n;
}

// Not provided (see the header): each fails with ERROR_CALL_NOT_IMPLEMENTED.
BOOL GetQueuedCompletionStatus(HANDLE, DWORD *, uintptr_t *, LPOVERLAPPED *, DWORD) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL PostQueuedCompletionStatus(HANDLE, DWORD, uintptr_t, LPOVERLAPPED) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
// Unlike the change-notification and mailslot opens below, which return INVALID_HANDLE_VALUE, this
// one returns null.
HANDLE CreateIoCompletionPort(HANDLE, HANDLE, uintptr_t, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
BOOL ReadDirectoryChangesW(HANDLE, void *, DWORD, BOOL, DWORD, DWORD *, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE)
{
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
HANDLE FindFirstChangeNotificationW(LPCWSTR, BOOL, DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}
BOOL FindNextChangeNotification(HANDLE) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL FindCloseChangeNotification(HANDLE) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
HANDLE CreateMailslotW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}
HANDLE CreateMailslotA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}
BOOL GetMailslotInfo(HANDLE, DWORD *, DWORD *, DWORD *, DWORD *) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL SetMailslotInfo(HANDLE, DWORD) { return Fail(ERROR_CALL_NOT_IMPLEMENTED); }
