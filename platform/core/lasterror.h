// lasterror.h - the thread-local last error of the system calls.
//
// Every call of the system layer that fails sets the last error of the
// calling thread to a Win32 error code; callers read it with GetLastError.
// POSIX failures are translated from errno by one table, so the same cause
// always gives the same number.
#pragma once

#include "platform/core/wintypes.h"

// GetLastError - the last error code set on this thread (0 when none).
DWORD GetLastError();

// SetLastError - set this thread's last error code.
void SetLastError(DWORD err);

// Win32ErrorFromErrno - the Win32 error code for a POSIX errno value.
// Unknown values give ERROR_INVALID_FUNCTION (1), never success.
DWORD Win32ErrorFromErrno(int e);

// SetLastErrorFromErrno - set the last error from errno (or the given value)
// and return the Win32 code that was set.
DWORD SetLastErrorFromErrno(int e);
DWORD SetLastErrorFromErrno();

// HresultFromLastError - HRESULT_FROM_WIN32 of this thread's last error, or
// E_FAIL when no error is set (a failure is never reported as success).
HRESULT HresultFromLastError();
