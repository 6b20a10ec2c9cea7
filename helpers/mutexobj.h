// mutexobj.h - velthlps::mutexobj, a named mutex shared between processes,
// and velthlps::mutexlock_c, its scoped owner.
//
// The mutex is the platform's named mutex (platform/mutex/named_mutex.h): a
// lock file under the machine root, released by the kernel when the owning
// process ends, however it ends. A mutexobj that could not be created has
// the handle null; the debug message "mutexobj: failed to create
// mutex[<name>], err[<error>]" (standard error) is then the only trace, and a
// lock on it neither waits nor reports ownership elsewhere.
//
// mutexlock_c::isownedelsewhere is the try-lock of the single-instance
// guards: true when another owner holds the mutex (a wait of 0 ms times
// out); when the mutex was free the same wait takes it for this thread until
// release. release gives the mutex back once; later calls do nothing; the
// destructor calls it. A lock must be released by the thread that took it.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

namespace velthlps {

class mutexobj {
public:
    mutexobj(const char *name, SECURITY_ATTRIBUTES *security, bool initialOwner);
    ~mutexobj();
    mutexobj(const mutexobj &) = delete;
    mutexobj &operator=(const mutexobj &) = delete;

    HANDLE gethandle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;  // null when creation failed
};

class mutexlock_c {
public:
    // mutexlock_c - with wait, wait for the mutex without time limit.
    mutexlock_c(mutexobj &mutex, bool wait);
    ~mutexlock_c();
    mutexlock_c(const mutexlock_c &) = delete;
    mutexlock_c &operator=(const mutexlock_c &) = delete;

    bool isownedelsewhere();
    void release();

private:
    mutexobj &m_mutex;
    bool m_released = false;
};

}  // namespace velthlps
