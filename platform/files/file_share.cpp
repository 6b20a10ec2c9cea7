// file_share.cpp - share modes as open-file-description locks.
#include "platform/files/file_share.h"

#include "platform/core/lasterror.h"

#include <cerrno>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velt::platform {

namespace {

constexpr off_t kAccess = kLockableEnd;      // + 0 read, 1 write, 2 delete
constexpr off_t kDeny = kLockableEnd + 8;    // + 0 read, 1 write, 2 delete

// HeldElsewhere - does another open file description hold a lock on byte `at`?
bool HeldElsewhere(int fd, off_t at, bool *failed)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
        *failed = true;
        return false;
    }
    return fl.l_type != F_UNLCK;
}

bool HoldShared(int fd, off_t at)
{
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Gate - the exclusive flock that serialises test-and-take on one file.
// It is never waited for: any account that can open the file can flock it
// and hold it for good, and a wait on it would hang the thread (and its
// stop). Our own openers hold the gate for a few system calls only, so a
// busy gate is tried again a few times over about two milliseconds; one
// still held then is another program's, and the file is in use
// (held() true, ok() false).
class Gate {
public:
    explicit Gate(int fd) : fd_(fd)
    {
        for (int tries = 0; tries < kTries; ++tries) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                ok_ = true;
                return;
            }
            if (errno == EINTR) {
                --tries;
                continue;
            }
            if (errno != EWOULDBLOCK)
                return;
            held_ = true;
            struct timespec pause {0, kPauseNs};
            nanosleep(&pause, nullptr);
        }
    }
    ~Gate()
    {
        if (ok_)
            flock(fd_, LOCK_UN);
    }
    bool ok() const { return ok_; }
    // held - the gate could not be had because another opener holds it.
    bool held() const { return !ok_ && held_; }

private:
    static constexpr int kTries = 20;
    static constexpr long kPauseNs = 100 * 1000;
    int fd_;
    bool ok_ = false;
    bool held_ = false;
};

}  // namespace

DWORD TakeShareLocks(int fd, int access, int share)
{
    Gate gate(fd);
    if (gate.held())
        return ERROR_SHARING_VIOLATION;
    if (!gate.ok())
        return Win32ErrorFromErrno(errno);
    bool failed = false;
    for (int k = 0; k < 3; ++k) {
        int bit = 1 << k;
        if ((access & bit) && HeldElsewhere(fd, kDeny + k, &failed))
            return ERROR_SHARING_VIOLATION;
        if (!(share & bit) && HeldElsewhere(fd, kAccess + k, &failed))
            return ERROR_SHARING_VIOLATION;
    }
    if (failed)
        return Win32ErrorFromErrno(errno);
    for (int k = 0; k < 3; ++k) {
        int bit = 1 << k;
        if ((access & bit) && !HoldShared(fd, kAccess + k))
            return Win32ErrorFromErrno(errno);
        if (!(share & bit) && !HoldShared(fd, kDeny + k))
            return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD RunIfDeleteAllowed(int fd, const std::function<DWORD()> &op)
{
    Gate gate(fd);
    if (gate.held())
        return ERROR_SHARING_VIOLATION;
    bool failed = false;
    if (gate.ok() && HeldElsewhere(fd, kDeny + 2, &failed))
        return ERROR_SHARING_VIOLATION;
    return op();
}

}  // namespace velt::platform
