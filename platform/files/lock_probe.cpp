// lock_probe.cpp - lock probes with F_OFD_GETLK.
#include "platform/files/lock_probe.h"
#include "platform/files/shared_folders.h"

#include <fcntl.h>
#include <unistd.h>

namespace velt::platform {

bool LockHeldElsewhere(int fd, off_t at, off_t len)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = len;
    // The write-lock query reports any conflicting lock; the kernel sets l_type to F_UNLCK when
    // none exists, and a failed fcntl counts as not held.
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool FileLockHeld(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device.
    int fd = EntryOpen(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool held = LockHeldElsewhere(fd);
    ::close(fd);
    return held;
}

}  // namespace velt::platform
