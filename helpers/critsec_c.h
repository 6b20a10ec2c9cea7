// critsec_c.h - velthlps::critsec_c, a critical section of one process, and
// velthlps::critseclock_c, its scoped lock.
//
// The section is recursive: the thread that holds it may enter again and
// must leave as often. A lock must be released by the thread that took it.
// critseclock_c with a null section does nothing at all.
#pragma once

#include <mutex>

namespace velthlps {

class critsec_c {
public:
    critsec_c() = default;
    critsec_c(const critsec_c &) = delete;
    critsec_c &operator=(const critsec_c &) = delete;
    void enter() { m_section.lock(); }
    void leave() { m_section.unlock(); }

private:
    std::recursive_mutex m_section;
};

class critseclock_c {
public:
    // critseclock_c - enters at once when `lock` is set.
    explicit critseclock_c(critsec_c *section, bool lock = true) : m_section(section)
    {
        if (lock)
            this->lock();
    }
    ~critseclock_c() { unlock(); }
    critseclock_c(const critseclock_c &) = delete;
    critseclock_c &operator=(const critseclock_c &) = delete;

    // lock - enter (again, when already locked: the section counts it).
    void lock()
    {
        if (!m_section)
            return;
        m_section->enter();
        if (m_locked)
            m_section->leave();  // one hold per lock object
        m_locked = true;
    }
    // unlock - leave when locked.
    void unlock()
    {
        if (m_section && m_locked) {
            m_locked = false;
            m_section->leave();
        }
    }

private:
    critsec_c *m_section;
    bool m_locked = false;
};

}  // namespace velthlps
