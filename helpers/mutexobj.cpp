// mutexobj.cpp - named mutexes and their scoped owner.
#include "helpers/mutexobj.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/mutex/named_mutex.h"

#include <cstdio>

namespace velthlps {

mutexobj::mutexobj(const char *name, SECURITY_ATTRIBUTES *security, bool initialOwner)
{
    // A null handle is kept as the mark of failure; gethandle returns it, and the locks then skip
    // every wait and release.
    m_handle = CreateMutexA(security, initialOwner ? TRUE : FALSE, name);
    if (!m_handle)
        std::fprintf(stderr, "mutexobj: failed to create mutex[%s], err[%ld]\n", name ? name : "",
                     static_cast<long>(GetLastError()));
}

mutexobj::~mutexobj()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

mutexlock_c::mutexlock_c(mutexobj &mutex, bool wait) : m_mutex(mutex)
{
    // Without wait the constructor takes nothing; isownedelsewhere can then take the mutex by its
    // zero wait.
    if (m_mutex.gethandle() && wait)
        WaitForSingleObject(m_mutex.gethandle(), INFINITE);
}

mutexlock_c::~mutexlock_c() { release(); }

bool mutexlock_c::isownedelsewhere()
{
    if (!m_mutex.gethandle())
        return false;
    // A zero wait that succeeds leaves this thread as the owner, and release later gives the mutex
    // back.
    return WaitForSingleObject(m_mutex.gethandle(), 0) == WAIT_TIMEOUT;
}

void mutexlock_c::release()
{
    // m_released is set first, so the destructor after an explicit release does nothing.
    if (m_released)
        return;
    m_released = true;
    // A lock that never owned the mutex is refused here (ERROR_NOT_OWNER);
    // nothing changes.
    if (m_mutex.gethandle())
        ReleaseMutex(m_mutex.gethandle());
}

}  // namespace velthlps
