// scmanager_c.h - velthlps::scmanager_c, starting, stopping and
// restarting services with their dependents, and reading and changing
// their configuration, over the service control manager
// (platform/scm/scm_client.h); and the service "Description" value.
//
// Every operation has a wide form and an ANSI form that converts its texts.
// Results are bool; the thread's last error tells why an operation failed:
// ERROR_INVALID_PARAMETER (87) for a null name, ERROR_INVALID_HANDLE (6)
// when the manager is not open, ERROR_TIMEOUT (1460) when a wait ran out,
// else the manager's own code. Waiting operations block the calling thread
// and measure their deadlines on the 64-bit monotonic clock; a time-out of
// (DWORD)-1 means no limit.
//
// Waiting for a service: the status is queried again after a pause, never
// at once: while the service is pending, a tenth of its wait hint (between
// 100 ms and 10 s, never past the deadline), else 100 ms. A started service
// that reports stopped has failed to start: the result is false with its
// exit code (or ERROR_SERVICE_NOT_ACTIVE, 1062, when it gave none), instead
// of waiting for a state it will not reach.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/scm/scm_client.h"

#include <string>
#include <vector>

namespace velthlps {

// dependentservices_c - services that depend on one, as enumdependents
// lists them (the ones that depend on others of the list first).
class dependentservices_c {
public:
    struct entry {
        std::u16string name;
        std::u16string displayname;
        DWORD state = 0;
    };
    size_t count() const { return m_entries.size(); }
    const entry &at(size_t i) const { return m_entries[i]; }
    void clear() { m_entries.clear(); }

private:
    friend class scmanager_c;
    std::vector<entry> m_entries;
};

class scmanager_c {
public:
    scmanager_c() = default;
    ~scmanager_c();
    scmanager_c(const scmanager_c &) = delete;
    scmanager_c &operator=(const scmanager_c &) = delete;

    // open - the manager (computer and database null for the local one).
    bool open(const char16_t *computer, const char16_t *database, DWORD access);
    bool open(const char *computer, const char *database, DWORD access);
    void close();

    // startservice / stopservice - start (stop) the service; with wait, wait
    // until it runs (has stopped) or the time-out passes (see above).
    bool startservice(const char16_t *name, bool wait, DWORD timeoutMs);
    bool startservice(const char *name, bool wait, DWORD timeoutMs);
    bool stopservice(const char16_t *name, bool wait, DWORD timeoutMs);
    bool stopservice(const char *name, bool wait, DWORD timeoutMs);

    // getstatus - the service's current state (SERVICE_STOPPED ...).
    bool getstatus(const char16_t *name, DWORD *state);
    bool getstatus(const char *name, DWORD *state);

    // waitforstate - query, and while the state differs pause 1000 ms, until
    // the time-out (1460 when it passes): a time-out of 0 still costs one
    // pause before it reports a state that does not match.
    bool waitforstate(const char16_t *name, DWORD state, DWORD timeoutMs);
    bool waitforstate(const char *name, DWORD state, DWORD timeoutMs);

    bool getdisplayname(const char16_t *name, char16_t *buffer, DWORD size);
    bool getdisplayname(const char *name, char *buffer, DWORD size);
    bool getstarttype(const char16_t *name, DWORD *startType);
    bool getstarttype(const char *name, DWORD *startType);
    bool getaccount(const char16_t *name, char16_t *buffer, DWORD size);
    bool getaccount(const char *name, char *buffer, DWORD size);
    bool setstarttype(const char16_t *name, DWORD startType);
    bool setstarttype(const char *name, DWORD startType);
    bool setaccount(const char16_t *name, const char16_t *account, const char16_t *password);
    bool setaccount(const char *name, const char *account, const char *password);
    bool setdisplayname(const char16_t *name, const char16_t *displayName);
    bool setdisplayname(const char *name, const char *displayName);

    // enumdependents - the services depending on `name` whose state matches
    // `stateFilter` (SERVICE_ACTIVE, SERVICE_INACTIVE, SERVICE_STATE_ALL).
    bool enumdependents(dependentservices_c &list, const char16_t *name, DWORD stateFilter);
    bool enumdependents(dependentservices_c &list, const char *name, DWORD stateFilter);

    // startwithdependents - start the service when it is stopped, then each
    // dependent of `list` (default: its dependents that do not run) from the
    // last to the first, when stopped.
    bool startwithdependents(const char16_t *name, const dependentservices_c *list, bool wait, DWORD timeoutMs);
    bool startwithdependents(const char *name, const dependentservices_c *list, bool wait, DWORD timeoutMs);
    // stopwithdependents - stop each running dependent from the first to the
    // last, then the service when it runs; the dependents that ran are
    // handed out in `list` when given.
    bool stopwithdependents(const char16_t *name, dependentservices_c *list, bool wait, DWORD timeoutMs);
    bool stopwithdependents(const char *name, dependentservices_c *list, bool wait, DWORD timeoutMs);
    // restartwithdependents - stop with dependents, then start exactly the
    // dependents that ran again.
    bool restartwithdependents(const char16_t *name, bool wait, DWORD timeoutMs);
    bool restartwithdependents(const char *name, bool wait, DWORD timeoutMs);

private:
    bool Wait(SC_HANDLE service, DWORD pending, DWORD wanted, DWORD timeoutMs);
    SC_HANDLE m_manager = nullptr;
};

// getservicedescriptionW / A - the "Description" value of the service's key
// HKLM\SYSTEM\CurrentControlSet\Services\<name> (through the registry layer
// in force), copied bounded by `size` characters; false when missing.
bool getservicedescriptionW(const char16_t *name, char16_t *buffer, DWORD size);
bool getservicedescriptionA(const char *name, char *buffer, DWORD size);
// setservicedescriptionW / A - write it as REG_SZ, creating the key when needed.
bool setservicedescriptionW(const char16_t *name, const char16_t *text);
bool setservicedescriptionA(const char *name, const char *text);

}  // namespace velthlps
