// lock_probe.h - is a file's lock held by another opener?
//
// Services, windows and named mutexes announce that their owner lives by
// holding an open-file-description write lock on a file; the kernel drops
// it when the owner dies. These probes ask without taking anything.
#pragma once

#include <string>

#include <sys/types.h>

namespace velt::platform {

// LockHeldElsewhere - does another open file description hold a lock on the
// `len` bytes at `at` (len 0: to the end of the file) of the file open on fd?
bool LockHeldElsewhere(int fd, off_t at = 0, off_t len = 0);

// FileLockHeld - LockHeldElsewhere for the whole file at `path`; false when
// the file cannot be opened.
bool FileLockHeld(const std::string &path);

}  // namespace velt::platform
