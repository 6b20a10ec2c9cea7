// file_locks.cpp - byte-range locks on file handles, kept below the share
// bytes (see fileapi.h and file_share.h).
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_object.h"
#include "platform/files/file_share.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace velt::platform;

namespace {

BOOL RangeLock(HANDLE file, bool lock, bool exclusive, bool wait, LONGLONG offset, LONGLONG length)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    // kLockableEnd bounds every range: an offset at or past it, or any negative value, is refused.
    if (offset < 0 || length < 0 || offset >= kLockableEnd)
        return Fail(ERROR_INVALID_PARAMETER);
    // A length of 0 is taken as the rest up to kLockableEnd, as is a length that would reach past
    // it.
    if (length == 0 || length > kLockableEnd - offset)
        length = kLockableEnd - offset;  // up to the share bytes, never over them
    struct flock fl {};
    // An exclusive lock on a handle without write access falls back to a shared one, since a write
    // lock needs a descriptor open for writing.
    fl.l_type = !lock ? F_UNLCK : (exclusive && f->canWrite) ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    int rc;
    // These locks belong to the open file description, not the process, so separately opened
    // descriptors conflict even within one process; a wait interrupted by a signal is retried.
    while ((rc = fcntl(f->fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
        return Fail(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : Win32ErrorFromErrno(errno));
    return TRUE;
}

}  // namespace

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    // LockFile always asks for an exclusive lock and never waits.
    return RangeLock(file, true, true, false, WholeOffset(offsetLow, offsetHigh), WholeOffset(lengthLow, lengthHigh));
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    // Waits for the range unless LOCKFILE_FAIL_IMMEDIATELY is set; the offset comes from
    // overlapped, which is why it must be present.
    return RangeLock(file, true, flags & LOCKFILE_EXCLUSIVE_LOCK, !(flags & LOCKFILE_FAIL_IMMEDIATELY),
                     WholeOffset(overlapped->Offset, overlapped->OffsetHigh), WholeOffset(lengthLow, lengthHigh));
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    return RangeLock(file, false, false, false, WholeOffset(offsetLow, offsetHigh), WholeOffset(lengthLow, lengthHigh));
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    if (!overlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    return RangeLock(file, false, false, false, WholeOffset(overlapped->Offset, overlapped->OffsetHigh),
                     WholeOffset(lengthLow, lengthHigh));
}
