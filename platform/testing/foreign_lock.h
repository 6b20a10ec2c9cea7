// foreign_lock.h - another process that holds a lock on a file, as any
// account that can open the file may, for as long as it likes: a shared
// flock (what `flock -s file sleep 1d` holds), or a read lock on one of the
// share-mode bytes of the file layer, by which an open denies reading or
// deleting to every other opener (file_share.h).
//
// ForeignLock(path, kind) starts this test program again as the holder
// (child_process.h), which opens the file read-only, takes the lock and
// says so; the constructor returns once the lock is held. Release (or the
// destructor) kills the holder, and the kernel drops its lock.
#pragma once

#include "platform/files/file_share.h"
#include "platform/testing/child_process.h"

#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velt::testing {

enum class ForeignLockKind { kFlockShared, kDenyRead, kDenyDelete };

inline const char *ForeignLockName(ForeignLockKind kind)
{
    switch (kind) {
    case ForeignLockKind::kFlockShared:
        return "flock";
    case ForeignLockKind::kDenyRead:
        return "deny-read";
    case ForeignLockKind::kDenyDelete:
        return "deny-delete";
    }
    return "?";
}

// HoldForeignLock - the holder's body: argument "<kind name>:<path>".
inline int HoldForeignLock()
{
    const std::string arg = ChildArg();
    const size_t colon = arg.find(':');
    const std::string kind = arg.substr(0, colon), path = arg.substr(colon + 1);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool held = false;
    if (fd >= 0 && kind == "flock") {
        held = ::flock(fd, LOCK_SH) == 0;
    } else if (fd >= 0) {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        // The share-mode bytes: kLockableEnd + 8 + k denies access k (0 read, 2 delete).
        fl.l_start = velt::platform::kLockableEnd + 8 + (kind == "deny-read" ? 0 : 2);
        fl.l_len = 1;
        held = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    ChildSay(held ? "held" : "failed");
    for (;;)
        ::pause();
}

}  // namespace velt::testing

VELT_CHILD_ROLE(ForeignLockHolder) { return velt::testing::HoldForeignLock(); }

namespace velt::testing {

class ForeignLock {
public:
    ForeignLock(const std::string &path, ForeignLockKind kind)
        : holder_("ForeignLockHolder", std::string(ForeignLockName(kind)) + ":" + path)
    {
        held_ = holder_.ReadLine() == "held";
    }
    // held - whether the holder took the lock.
    bool held() const { return held_; }
    // Release - the holder ends; its lock goes with it.
    void Release()
    {
        holder_.Kill();
        holder_.Wait();
    }

private:
    ChildProcess holder_;
    bool held_ = false;
};

}  // namespace velt::testing
