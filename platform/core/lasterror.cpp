// lasterror.cpp - the thread-local last error and the errno table.
#include "platform/core/lasterror.h"

#include <cerrno>

namespace {
// Each thread has its own copy, starting at ERROR_SUCCESS, so failures on one thread never change
// another thread's GetLastError.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD err) { t_lastError = err; }

// Win32ErrorFromErrno - one table for every errno the system layer can meet.
DWORD Win32ErrorFromErrno(int e)
{
    switch (e) {
    // Only errno 0 maps to success; any value not listed falls to ERROR_INVALID_FUNCTION at the
    // end.
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;  // a share-mode lock held elsewhere
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_CALL_NOT_IMPLEMENTED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    // EISDIR shares ERROR_ACCESS_DENIED with EACCES and EPERM.
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_INVALID_NAME;
    case EIO: return ERROR_CANTWRITE;
    default: return ERROR_INVALID_FUNCTION;
    }
}

// Stores and returns the same value, so a caller can set and test it in one step.
DWORD SetLastErrorFromErrno(int e)
{
    t_lastError = Win32ErrorFromErrno(e);
    return t_lastError;
}

// Reads errno at the moment of the call, so it must run before anything else can change errno.
DWORD SetLastErrorFromErrno() { return SetLastErrorFromErrno(errno); }

HRESULT HresultFromLastError()
{
    DWORD err = GetLastError();
    // With no error recorded the result is E_FAIL, because HRESULT_FROM_WIN32(0) would be a
    // success code.
    return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
}
