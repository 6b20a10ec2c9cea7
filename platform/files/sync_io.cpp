// sync_io.cpp - whole writes, copies, folder flushes and close checks (see
// sync_io.h).
#include "platform/files/sync_io.h"
#include "platform/files/shared_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velt::platform {

namespace {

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
        if (!WriteAll(out, buffer, static_cast<size_t>(n)))
            return false;
    }
}

}  // namespace

int CopyDescriptor(int in, int out)
{
    bool offered = true;
    if (!CopyRange(in, out, offered) && (offered || !CopyLoop(in, out)))
        return errno ? errno : EIO;
    return 0;
}

bool WriteFlushedFile(const std::string &path, std::string_view content, unsigned mode)
{
    /*
     * A new file of our own, never one found under the name: whatever is
     * there (an earlier record, or something planted) is removed first,
     * and the open refuses a link or an entry made again meanwhile.
     */
    int fd = EntryOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0 && errno == EEXIST && EntryUnlink(path) == 0)
        fd = EntryOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !SyncFolderOf(path)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        EntryUnlink(path);
        errno = error;
    }
    return ok;
}

bool WriteAll(int fd, const void *data, size_t size, size_t *written)
{
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // nothing written, no error: never loop on it
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written)
        *written = done;
    return ok;
}

std::string FolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string &folder)
{
    int fd = EntryOpen(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool SyncFolderOf(const std::string &path) { return SyncFolder(FolderOf(path)); }

bool SyncRenamed(int fd, const std::string &folder)
{
    if (SyncFolder(folder))
        return true;
    if (errno != EACCES)
        return false;
    // A folder we may write but not read: flush its whole file system.
    return ::syncfs(fd) == 0;
}

bool CloseErrors(int fd)
{
    /*
     * Every close of a descriptor of the file runs the file system's flush,
     * not only the last one: closing a duplicate reports the same errors and
     * leaves the caller's descriptor open.
     */
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    return ::close(copy) == 0;
}

}  // namespace velt::platform
