// file_share.h - share modes between openers of a file (see fileapi.h).
//
// Each open that takes part holds open-file-description read locks on
// bytes of its own descriptor, at the top of the offset range:
//   kAccess + k : the open has access k (0 read, 1 write, 2 delete)
//   kDeny + k   : the open's share mode does not allow access k
// An open may proceed when no other description holds kDeny + k for an
// access k it wants, nor kAccess + k for an access k it does not share.
// The test and the taking of the locks run under an exclusive flock on the
// file (the gate), so two openers cannot both pass the test against each
// other. The gate is never waited for: any account that can open the file
// can flock it, so a gate still held after a couple of milliseconds means
// the file is in use (ERROR_SHARING_VIOLATION), as a conflicting lock does.
#pragma once

#include "platform/core/wintypes.h"

#include <functional>

namespace velt::platform {

constexpr int kShareRead = 1, kShareWrite = 2, kShareDelete = 4;

// TakeShareLocks - test and record an open with `access` and `share` (sets
// of the k bits above) on descriptor fd, which must be open for reading.
// ERROR_SUCCESS or ERROR_SHARING_VIOLATION (or the system's error); never
// blocks.
DWORD TakeShareLocks(int fd, int access, int share);

// RunIfDeleteAllowed - run `op` (a delete or rename of the file open on fd,
// any mode) unless an open denies deleting; the check and `op` run under the
// file's gate. ERROR_SHARING_VIOLATION (an open denies deleting, or the gate
// is held elsewhere: `op` is not run), or what `op` returns; never blocks.
DWORD RunIfDeleteAllowed(int fd, const std::function<DWORD()> &op);

// kLockableEnd - byte-range locks of the program stay below this offset.
constexpr int64_t kLockableEnd = 0x7FFFFFFFFFFFF000LL;

}  // namespace velt::platform
