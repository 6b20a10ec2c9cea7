// closehandle_c.cpp - velthlps::closehandle_c.

#include "helpers/closehandle_c.h"

namespace velthlps {

int closehandle_c::close()
{
    // Null counts as no handle: nothing is closed, the handle is normalised to
    // INVALID_HANDLE_VALUE, and -1 is returned.
    if (m_handle == INVALID_HANDLE_VALUE || m_handle == nullptr) {
        m_handle = INVALID_HANDLE_VALUE;
        return -1;
    }
    BOOL ok = CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return ok;
}

void closehandle_c::attach(HANDLE handle)
{
    // Attaching the handle already held keeps it open instead of closing the very handle about to
    // be stored.
    if (handle != m_handle)
        close();
    m_handle = handle;
}

}  // namespace velthlps
