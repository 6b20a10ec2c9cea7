// closehandle_c.h - velthlps::closehandle_c, an owned kernel handle that is
// closed when its holder goes away.
#pragma once

#include "platform/kernel/handle.h"

namespace velthlps {

class closehandle_c {
public:
    closehandle_c() = default;
    explicit closehandle_c(HANDLE handle) : m_handle(handle) {}
    virtual ~closehandle_c() { close(); }
    closehandle_c(const closehandle_c &) = delete;
    closehandle_c &operator=(const closehandle_c &) = delete;

    // close - close a valid handle (it becomes INVALID_HANDLE_VALUE);
    // the close result (TRUE/FALSE), or -1 when there was none.
    virtual int close();
    // attach - hold `handle` (a held one is closed first).
    void attach(HANDLE handle);
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace velthlps
