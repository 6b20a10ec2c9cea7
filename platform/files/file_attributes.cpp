// file_attributes.cpp - attribute queries and the read-only attribute
// (see fileapi.h).
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_object.h"
#include "platform/files/shared_folders.h"
#include "platform/files/text_convert.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velt::platform;

namespace {

DWORD Attributes(const std::string &path)
{
    FileFacts f;
    // An empty path fails as ERROR_PATH_NOT_FOUND without a stat; any failure returns
    // INVALID_FILE_ATTRIBUTES with the last error set.
    if (path.empty() || !StatPath(AT_FDCWD, path, f, false)) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ErrorForPath(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return f.attributes;
}

BOOL AttributesEx(const std::string &path, void *info)
{
    FileFacts f;
    // The info level is ignored: info is always filled as WIN32_FILE_ATTRIBUTE_DATA.
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!StatPath(AT_FDCWD, path, f, false))
        return Fail(ErrorForPath(errno, path));
    auto *d = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(info);
    d->dwFileAttributes = f.attributes;
    d->ftCreationTime = f.creation;
    d->ftLastAccessTime = f.lastAccess;
    d->ftLastWriteTime = f.lastWrite;
    // The 64-bit size is split into halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    d->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(f.size);
    return TRUE;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR path) { return Attributes(NativePath(path)); }
DWORD GetFileAttributesA(LPCSTR path) { return Attributes(NativePath(path)); }
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS, void *info) { return AttributesEx(NativePath(path), info); }
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS, void *info) { return AttributesEx(NativePath(path), info); }

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    std::string p = NativePath(path);
    EntryAt at(p);
    struct stat st {};
    // In a shared folder the entry itself is examined, a link included, so the test below sees the
    // link and not its target.
    if (!at.ok() || fstatat(at.dir(), at.name(), &st, at.shared() ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return Fail(ErrorForPath(errno, p));
    // Directories keep their mode and report success.
    if (S_ISDIR(st.st_mode))
        return TRUE;
    if (!S_ISREG(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);   // a link of a shared folder: its target is not ours to change
    mode_t mode = st.st_mode & 07777;
    // Only the read-only bit is honoured: setting it clears every write bit (0664 becomes 0444),
    // and clearing it adds owner write only (0444 becomes 0644).
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (at.shared()) {
        // Changed through a descriptor of the file itself, never by name.
        int fd = EntryOpen(p, O_RDONLY);
        bool ok = fd >= 0 && fchmod(fd, mode) == 0;
        // errno is saved before close, which may change it.
        int e = errno;
        if (fd >= 0)
            close(fd);
        return ok ? TRUE : Fail(Win32ErrorFromErrno(e));
    }
    // Outside shared folders the mode is changed by name, relative to the entry's folder
    // descriptor.
    if (fchmodat(at.dir(), at.name(), mode, 0) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}
