// shared_file.cpp - opening files of shared folders as what they are (see
// shared_file.h).
#include "platform/files/shared_file.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_object.h"
#include "platform/files/file_share.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::platform {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// RefusalOf - why the entry of these facts is not read; "" for a regular
// file with one link.
std::string RefusalOf(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return EntryKind(st.st_mode);
    if (st.st_nlink != 1)
        return "a file with " + std::to_string(static_cast<unsigned long long>(st.st_nlink)) + " links";
    return std::string();
}

// Refuse - the entry is not read: its reason, -1.
int Refuse(std::string &refusal, std::string reason)
{
    refusal = std::move(reason);
    SetLastError(ERROR_INVALID_DATA);
    return -1;
}

// Passing - a failure of the system (errno) on `path`: -1, last error set.
int Passing(int e, const std::string &path)
{
    SetLastError(ErrorForPath(e, path));
    return -1;
}

/*
 * OpenEntryAt - the entry `name` of the folder open on `dirfd` (AT_FDCWD for
 * a full path), shown as `path`.
 */
int OpenEntryAt(int dirfd, const std::string &name, const std::string &path, std::string &refusal)
{
    /*
     * Look without following: a link, a FIFO or a device is never opened.
     */
    refusal.clear();
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Passing(errno, path);
    std::string reason = RefusalOf(st);
    if (!reason.empty())
        return Refuse(refusal, reason);

    /*
     * Open without following and without waiting: the entry may have been
     * replaced since the look. The descriptor is what counts.
     */
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP)
            return Refuse(refusal, "a symbolic link");
        if (e == ENXIO)
            return Refuse(refusal, "a socket");
        return Passing(e, path);
    }
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Passing(e, path);
    }
    reason = RefusalOf(st);
    if (!reason.empty()) {
        ::close(fd);
        return Refuse(refusal, reason);
    }

    /*
     * A regular file of its own: reads block as usual from here on.
     */
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd);
        return Passing(e, path);
    }
    return fd;
}

// RefuseWay - the folder of an entry could not be reached (errno `e`): a
// link, a non-folder, a ".." or a mount on the way is a refusal, anything
// else a passing failure.
int RefuseWay(int e, const std::string &path, std::string &refusal)
{
    if (e == ELOOP || e == ENOTDIR || e == EINVAL || e == EXDEV)
        return Refuse(refusal, "a file reached through a symbolic link or a non-folder");
    return Passing(e, path);
}

// ValidComponent - a name of one entry: not empty, "." or "..".
bool ValidComponent(const std::string &name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

int OpenSharedFile(const std::string &path, std::string &refusal)
{
    /*
     * The folder that holds the entry is reached by descriptor from its
     * shared folder: a link or a non-folder on the way is a refusal.
     */
    refusal.clear();
    EntryAt at(path);
    if (!at.ok())
        return RefuseWay(errno, path, refusal);
    return OpenEntryAt(at.dir(), at.name(), path, refusal);
}

/*
 * OpenSharedFileBeneath - down from `folder` one component at a time, each
 * folder opened without following a link from the descriptor of the one
 * above it.
 */
int OpenSharedFileBeneath(const std::string &folder, const std::string &path, std::string &refusal)
{
    /*
     * Sanity checks: the path names an entry below the folder.
     */
    refusal.clear();
    std::string prefix = folder + "/";
    if (folder.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return Refuse(refusal, "a file outside its folder");
    std::string rest = path.substr(prefix.size());
    for (size_t start = 0;;) {
        size_t slash = rest.find('/', start);
        if (!ValidComponent(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return Refuse(refusal, "a name that leaves its folder");
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }

    /*
     * The folder, then each folder on the way.
     */
    int dir = EntryOpen(folder, kDirectoryFlags);
    if (dir < 0) {
        int e = errno;
        return e == ELOOP || e == ENOTDIR || e == EINVAL || e == EXDEV
                   ? Refuse(refusal, "a file in a folder that is a symbolic link or no folder")
                   : Passing(e, folder);
    }
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
        int next = ::openat(dir, rest.substr(0, slash).c_str(), kDirectoryFlags);
        int e = errno;
        ::close(dir);
        if (next < 0)
            return e == ELOOP || e == ENOTDIR ? Refuse(refusal, "a file reached through a symbolic link or a non-folder")
                                              : Passing(e, path);
        dir = next;
    }

    /*
     * The file itself.
     */
    int fd = OpenEntryAt(dir, rest, path, refusal);
    ::close(dir);   // the last error stays the open's
    return fd;
}

HANDLE SharedFileHandle(int fd, const std::string &path, DWORD share)
{
    DWORD e = TakeShareLocks(fd, kShareRead, static_cast<int>(share & 7));
    if (e != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    auto *file = new FileObject;
    file->fd = fd;
    file->path = path;
    file->canRead = true;
    return MakeHandle(file);
}

HANDLE OpenSharedFileHandle(const std::string &path, DWORD share, std::string &refusal)
{
    int fd = OpenSharedFile(path, refusal);
    return fd < 0 ? INVALID_HANDLE_VALUE : SharedFileHandle(fd, path, share);
}

bool ReadSharedFile(const std::string &path, std::string &out, size_t limit, std::string &refusal)
{
    out.clear();
    int fd = OpenSharedFile(path, refusal);
    return fd >= 0 && ReadWholeDescriptor(fd, out, limit);
}

bool CopySharedFile(const std::string &from, const std::string &to, std::string &refusal)
{
    int in = OpenSharedFile(from, refusal);
    if (in < 0)
        return false;
    int out = EntryOpen(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    int err = out < 0 ? errno : CopyDescriptor(in, out);
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && err == 0)
        err = errno;
    if (err == 0)
        return true;
    if (out >= 0)
        EntryUnlink(to);
    SetLastErrorFromErrno(err);
    return false;
}

/*
 * SetAside - the entry is renamed, never opened: renameat2 moves the name
 * whatever it names.
 */
CSetAsideList::Outcome CSetAsideList::SetAside(const std::string &path)
{
    /*
     * A regular file with a second name may be a file still being
     * published (linked in, its first name not yet removed): it is left
     * where it is, and taken on a later pass once it has one name.
     */
    struct stat st {};
    bool twoNames = EntryStat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
    std::string bad = path + ".bad";
    if (twoNames)
        return left_.Knows(path) || !twoNames_.Remember(path) ? Outcome::kKnown : Outcome::kLeft;
    if (EntryRename(path, bad, RENAME_NOREPLACE) == 0) {
        left_.Forget(path);
        twoNames_.Forget(path);
        return Outcome::kRenamed;
    }
    return left_.Remember(path) && !twoNames_.Knows(path) ? Outcome::kLeft : Outcome::kKnown;
}

}  // namespace velt::platform
