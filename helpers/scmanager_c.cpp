// scmanager_c.cpp - service control with bounded, pausing waits.
#include "helpers/scmanager_c.h"

#include "helpers/system_layers.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"
#include "platform/kernel/wait.h"

#include <algorithm>
#include <functional>

using velt::platform::CopyToNarrow;
using velt::platform::CopyToWide;
using velt::platform::Utf16FromUtf8;
using velt::platform::Utf8FromUtf16;

namespace velthlps {

namespace {

// Shortest pause in Wait, and the slice that every longer pause is cut into.
constexpr DWORD kPauseMs = 100;
// Fixed pause between the status queries of waitforstate.
constexpr DWORD kStatePauseMs = 1000;

// Sets the last error and returns false, so a check can be written as one return.
bool Fail(DWORD e)
{
    SetLastError(e);
    return false;
}

// Wide - an ANSI argument in wide form, keeping null as null.
struct Wide {
    // Null is kept apart from the text, so get hands back nullptr, which OpenSCManagerW takes as
    // the local computer and ChangeServiceConfigW as no change.
    explicit Wide(const char *s) : null(!s), text(Utf16FromUtf8(s)) {}
    const char16_t *get() const { return null ? nullptr : text.c_str(); }
    bool null;
    std::u16string text;
};

// Deadline - now plus a time-out on the 64-bit monotonic clock; -1 never ends.
struct Deadline {
    // INFINITE never ends. Example: ms 500 at tick 10000 gives end 10500, and passed turns true
    // from tick 10500 on. With ms 0, passed is true right away, so a loop checks once and then
    // stops.
    explicit Deadline(DWORD ms) : never(ms == INFINITE), end(GetTickCount64() + ms) {}
    bool passed() const { return !never && GetTickCount64() >= end; }
    // Milliseconds until the end, 0 once it is reached, INFINITE when it never ends.
    DWORD left() const { return never ? INFINITE : static_cast<DWORD>(end > GetTickCount64() ? end - GetTickCount64() : 0); }
    bool never;
    ULONGLONG end;
};

}  // namespace

scmanager_c::~scmanager_c() { close(); }

bool scmanager_c::open(const char16_t *computer, const char16_t *database, DWORD access)
{
    // Closes any earlier handle first, so reopening leaks nothing; on failure the object is left
    // closed.
    close();
    m_manager = OpenSCManagerW(computer, database, access);
    return m_manager != nullptr;
}

bool scmanager_c::open(const char *computer, const char *database, DWORD access)
{
    // The Wide objects live until open returns, so the pointers passed in stay valid.
    Wide c(computer), d(database);
    return open(c.get(), d.get(), access);
}

void scmanager_c::close()
{
    if (m_manager)
        CloseServiceHandle(m_manager);
    m_manager = nullptr;
}

namespace {

// WithService - open the named service with `access`, run op, close it;
// the checks every operation shares.
bool WithService(SC_HANDLE manager, const char16_t *name, DWORD access, const std::function<bool(SC_HANDLE)> &op)
{
    // Both checks come before OpenServiceW and set their own error; a failed open keeps the
    // system's error.
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!manager)
        return Fail(ERROR_INVALID_HANDLE);
    SC_HANDLE s = OpenServiceW(manager, name, access);
    if (!s)
        return false;
    bool ok = op(s);
    // The error is taken before CloseServiceHandle, which may change it. It is set again
    // afterwards, so the caller sees the failure of op, or success.
    DWORD e = GetLastError();
    CloseServiceHandle(s);
    SetLastError(ok ? ERROR_SUCCESS : e);
    return ok;
}

}  // namespace

bool scmanager_c::Wait(SC_HANDLE service, DWORD pending, DWORD wanted, DWORD timeoutMs)
{
    /*
     * Query, pause, query again, until the wanted state, a failure or the
     * deadline. Never two queries without a pause between them.
     */
    Deadline deadline(timeoutMs);
    for (;;) {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(service, &st))
            return false;
        if (st.dwCurrentState == wanted) {
            SetLastError(ERROR_SUCCESS);
            return true;
        }
        // A service that falls back to stopped while starting has failed. Its exit code, or
        // ERROR_SERVICE_NOT_ACTIVE when that is 0, becomes the error at once instead of waiting
        // out the deadline.
        if (wanted == SERVICE_RUNNING && st.dwCurrentState == SERVICE_STOPPED)
            return Fail(st.dwWin32ExitCode ? st.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE);
        if (deadline.passed())
            return Fail(ERROR_TIMEOUT);
        // A tenth of the wait hint (between 100 ms and 10 s), as the hint
        // is the service's estimate of the whole step.
        DWORD pause = st.dwCurrentState == pending ? std::clamp<DWORD>(st.dwWaitHint / 10, kPauseMs, 10000) : kPauseMs;
        // Examples: hint 30000 ms gives a 3000 ms pause, hint 500 gives 50, raised to 100, hint
        // 200000 gives 20000, cut to 10000. Outside the pending state the pause is 100. Any pause
        // is then cut to the time left.
        pause = std::min(pause, deadline.left());
        // Sleeps in slices of at most 100 ms, the last one taking the rest (pause 250 sleeps 100,
        // 100, 50). A pause of 0 skips sleeping, and the next round's query ends in ERROR_TIMEOUT.
        for (DWORD slept = 0; slept < pause; slept += kPauseMs) {
            Sleep(std::min(kPauseMs, pause - slept));
            Sleep(0);
        }
    }
}

// The query right is requested because Wait polls the status. Without wait, success means only
// that the start request was accepted.
bool scmanager_c::startservice(const char16_t *name, bool wait, DWORD timeoutMs)
{
    return WithService(m_manager, name, SERVICE_START | SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
        if (!StartServiceW(s, 0, nullptr))
            return false;
        return !wait || Wait(s, SERVICE_START_PENDING, SERVICE_RUNNING, timeoutMs);
    });
}

bool scmanager_c::stopservice(const char16_t *name, bool wait, DWORD timeoutMs)
{
    // The status that ControlService returns is not used; Wait queries again when asked to wait.
    return WithService(m_manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
        SERVICE_STATUS st{};
        if (!ControlService(s, SERVICE_CONTROL_STOP, &st))
            return false;
        return !wait || Wait(s, SERVICE_STOP_PENDING, SERVICE_STOPPED, timeoutMs);
    });
}

bool scmanager_c::getstatus(const char16_t *name, DWORD *state)
{
    return WithService(m_manager, name, SERVICE_QUERY_STATUS, [&](SC_HANDLE s) {
        SERVICE_STATUS st{};
        if (!QueryServiceStatus(s, &st))
            return false;
        // The state pointer is optional; null just tests that the query works.
        if (state)
            *state = st.dwCurrentState;
        return true;
    });
}

// Each round opens the service again through getstatus, then pauses one second. With timeout 0
// this is a single check: true when the service is in that state now, else ERROR_TIMEOUT. The
// *withdependents methods rely on that.
bool scmanager_c::waitforstate(const char16_t *name, DWORD state, DWORD timeoutMs)
{
    Deadline deadline(timeoutMs);
    for (;;) {
        DWORD current = 0;
        if (!getstatus(name, &current))
            return false;
        if (current == state)
            return true;
        if (deadline.passed())
            return Fail(ERROR_TIMEOUT);
        Sleep(kStatePauseMs);
        Sleep(0);
    }
}

// Works on the manager alone, so WithService is not used; size is in characters.
bool scmanager_c::getdisplayname(const char16_t *name, char16_t *buffer, DWORD size)
{
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!m_manager)
        return Fail(ERROR_INVALID_HANDLE);
    DWORD cch = size;
    return GetServiceDisplayNameW(m_manager, name, buffer, &cch) != FALSE;
}

namespace {

// Config - the service's configuration, asking for the size first.
bool Config(SC_HANDLE s, std::vector<BYTE> &buf)
{
    // The first call, with no buffer, only learns the size in bytes; any error other than
    // ERROR_INSUFFICIENT_BUFFER fails. The strings of the configuration point into buf, so they
    // are read before buf goes away.
    DWORD needed = 0;
    if (!QueryServiceConfigW(s, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    buf.assign(needed, 0);
    return QueryServiceConfigW(s, reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buf.data()), needed, &needed) != FALSE;
}

}  // namespace

bool scmanager_c::getstarttype(const char16_t *name, DWORD *startType)
{
    return WithService(m_manager, name, SERVICE_QUERY_CONFIG, [&](SC_HANDLE s) {
        std::vector<BYTE> buf;
        if (!Config(s, buf))
            return false;
        // The startType pointer is optional; null just tests that the configuration can be read.
        if (startType)
            *startType = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buf.data())->dwStartType;
        return true;
    });
}

bool scmanager_c::getaccount(const char16_t *name, char16_t *buffer, DWORD size)
{
    return WithService(m_manager, name, SERVICE_QUERY_CONFIG, [&](SC_HANDLE s) {
        std::vector<BYTE> buf;
        if (!Config(s, buf))
            return false;
        // Copies the account name, bounded by size.
        CopyToWide(reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buf.data())->lpServiceStartName, buffer, size);
        return true;
    });
}

bool scmanager_c::setstarttype(const char16_t *name, DWORD startType)
{
    return WithService(m_manager, name, SERVICE_CHANGE_CONFIG, [&](SC_HANDLE s) {
        // SERVICE_NO_CHANGE and the null pointers leave every other setting as it is; only the
        // start type changes.
        return ChangeServiceConfigW(s, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr) != FALSE;
    });
}

bool scmanager_c::setaccount(const char16_t *name, const char16_t *account, const char16_t *password)
{
    return WithService(m_manager, name, SERVICE_CHANGE_CONFIG, [&](SC_HANDLE s) {
        // A null account or password leaves that setting unchanged.
        return ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, account, password, nullptr) != FALSE;
    });
}

bool scmanager_c::setdisplayname(const char16_t *name, const char16_t *displayName)
{
    return WithService(m_manager, name, SERVICE_CHANGE_CONFIG, [&](SC_HANDLE s) {
        return ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, displayName) != FALSE;
    });
}

bool scmanager_c::enumdependents(dependentservices_c &list, const char16_t *name, DWORD stateFilter)
{
    // Cleared first, so after any failure the list is empty.
    list.clear();
    return WithService(m_manager, name, SERVICE_ENUMERATE_DEPENDENTS, [&](SC_HANDLE s) {
        DWORD needed = 0, count = 0;
        std::vector<BYTE> buf;
        // The first call sizes the buffer when the list does not fit.
        if (!EnumDependentServicesW(s, stateFilter, nullptr, 0, &needed, &count)) {
            if (GetLastError() != ERROR_MORE_DATA)
                return false;
            buf.assign(needed, 0);
            if (!EnumDependentServicesW(s, stateFilter, reinterpret_cast<ENUM_SERVICE_STATUSW *>(buf.data()), needed,
                                        &needed, &count))
                return false;
        }
        auto *e = reinterpret_cast<ENUM_SERVICE_STATUSW *>(buf.data());
        for (DWORD i = 0; i < count; ++i)
            list.m_entries.push_back({e[i].lpServiceName, e[i].lpDisplayName, e[i].ServiceStatus.dwCurrentState});
        return true;
    });
}

bool scmanager_c::startwithdependents(const char16_t *name, const dependentservices_c *list, bool wait,
                                      DWORD timeoutMs)
{
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!m_manager)
        return Fail(ERROR_INVALID_HANDLE);
    // The service is started only when a single check finds it stopped. In any other state, or
    // when the query fails, it is left alone and the method goes on to its dependents.
    if (waitforstate(name, SERVICE_STOPPED, 0) && !startservice(name, wait, timeoutMs))
        return false;
    dependentservices_c own;
    // Without a caller's list, the dependents that are inactive now are the ones started.
    if (!list) {
        if (!enumdependents(own, name, SERVICE_INACTIVE))
            return false;
        list = &own;
    }
    // Walks the list from its end, so a list filled by stopwithdependents is started in the
    // reverse of the order in which it was stopped.
    for (size_t i = list->count(); i-- > 0;) {
        const char16_t *dep = list->at(i).name.c_str();
        if (waitforstate(dep, SERVICE_STOPPED, 0) && !startservice(dep, wait, timeoutMs))
            return false;
    }
    // Set on purpose: the skipped single checks leave ERROR_TIMEOUT as the last error.
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool scmanager_c::stopwithdependents(const char16_t *name, dependentservices_c *list, bool wait, DWORD timeoutMs)
{
    if (!name)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!m_manager)
        return Fail(ERROR_INVALID_HANDLE);
    dependentservices_c own;
    // A caller's list is filled here, so the caller learns which dependents were active.
    dependentservices_c &deps = list ? *list : own;
    if (!enumdependents(deps, name, SERVICE_ACTIVE))
        return false;
    // Dependents are stopped in list order, before the service they depend on, and only those that
    // a single check finds running.
    for (size_t i = 0; i < deps.count(); ++i) {
        const char16_t *dep = deps.at(i).name.c_str();
        if (waitforstate(dep, SERVICE_RUNNING, 0) && !stopservice(dep, wait, timeoutMs))
            return false;
    }
    // The service itself is stopped only when it is running now.
    if (waitforstate(name, SERVICE_RUNNING, 0) && !stopservice(name, wait, timeoutMs))
        return false;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool scmanager_c::restartwithdependents(const char16_t *name, bool wait, DWORD timeoutMs)
{
    // ran holds the dependents that were active before the stop; only those are started again, not
    // ones that were already inactive.
    dependentservices_c ran;
    if (!stopwithdependents(name, &ran, wait, timeoutMs))
        return false;
    return startwithdependents(name, &ran, wait, timeoutMs);
}

// The ANSI forms.
bool scmanager_c::startservice(const char *name, bool wait, DWORD t) { return startservice(Wide(name).get(), wait, t); }
bool scmanager_c::stopservice(const char *name, bool wait, DWORD t) { return stopservice(Wide(name).get(), wait, t); }
bool scmanager_c::getstatus(const char *name, DWORD *state) { return getstatus(Wide(name).get(), state); }
bool scmanager_c::waitforstate(const char *name, DWORD state, DWORD t) { return waitforstate(Wide(name).get(), state, t); }
bool scmanager_c::getstarttype(const char *name, DWORD *type) { return getstarttype(Wide(name).get(), type); }
bool scmanager_c::setstarttype(const char *name, DWORD type) { return setstarttype(Wide(name).get(), type); }
bool scmanager_c::setaccount(const char *name, const char *account, const char *password)
{
    Wide n(name), a(account), p(password);
    return setaccount(n.get(), a.get(), p.get());
}
bool scmanager_c::setdisplayname(const char *name, const char *displayName)
{
    Wide n(name), d(displayName);
    return setdisplayname(n.get(), d.get());
}
bool scmanager_c::enumdependents(dependentservices_c &list, const char *name, DWORD filter)
{
    return enumdependents(list, Wide(name).get(), filter);
}
bool scmanager_c::startwithdependents(const char *name, const dependentservices_c *list, bool wait, DWORD t)
{
    return startwithdependents(Wide(name).get(), list, wait, t);
}
bool scmanager_c::stopwithdependents(const char *name, dependentservices_c *list, bool wait, DWORD t)
{
    return stopwithdependents(Wide(name).get(), list, wait, t);
}
bool scmanager_c::restartwithdependents(const char *name, bool wait, DWORD t)
{
    return restartwithdependents(Wide(name).get(), wait, t);
}

bool scmanager_c::getdisplayname(const char *name, char *buffer, DWORD size)
{
    // Sizes the wide buffer at four times size (at least 1), e.g. size 64 gives 256 UTF-16 units.
    // The UTF-8 result is then cut to size by CopyToNarrow.
    std::u16string w(std::max<DWORD>(size, 1) * 4, u'\0');
    if (!getdisplayname(Wide(name).get(), w.data(), static_cast<DWORD>(w.size())))
        return false;
    CopyToNarrow(Utf8FromUtf16(w.c_str()), buffer, size);
    return true;
}

bool scmanager_c::getaccount(const char *name, char *buffer, DWORD size)
{
    std::u16string w(std::max<DWORD>(size, 1) * 4, u'\0');
    if (!getaccount(Wide(name).get(), w.data(), static_cast<DWORD>(w.size())))
        return false;
    CopyToNarrow(Utf8FromUtf16(w.c_str()), buffer, size);
    return true;
}

namespace {

// The service's key under kServicesKey; its parent is HKEY_LOCAL_MACHINE in both callers.
std::u16string DescriptionKey(const char16_t *name) { return std::u16string(kServicesKey) + u"\\" + name; }

}  // namespace

bool getservicedescriptionW(const char16_t *name, char16_t *buffer, DWORD size)
{
    if (!name || !buffer || size < 1)
        return Fail(ERROR_INVALID_PARAMETER);
    ISystemRegistry *reg = CurrentSystemRegistry();
    HKEY key = nullptr;
    LONG e = reg->RegOpenKeyExW(HKEY_LOCAL_MACHINE, DescriptionKey(name).c_str(), 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(e));
    // 65536 characters, i.e. 131072 bytes; cb counts bytes.
    std::u16string text(65536, u'\0');
    DWORD cb = static_cast<DWORD>(text.size() * 2), type = 0;
    e = reg->RegQueryValueExW(key, u"Description", nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &cb);
    reg->RegCloseKey(key);
    if (e != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(e));
    // cb / 2 gives characters. Copying through c_str stops at the first null, so the stored
    // terminator, or anything after it, is dropped.
    text.resize(cb / 2);
    CopyToWide(std::u16string(text.c_str()), buffer, size);  // always terminated
    return true;
}

bool getservicedescriptionA(const char *name, char *buffer, DWORD size)
{
    if (!buffer || size < 1)
        return Fail(ERROR_INVALID_PARAMETER);
    // Checks the caller's buffer here; a null name stays null and is refused by the wide form.
    std::u16string w(65536, u'\0');
    if (!getservicedescriptionW(Wide(name).get(), w.data(), static_cast<DWORD>(w.size())))
        return false;
    CopyToNarrow(Utf8FromUtf16(w.c_str()), buffer, size);
    return true;
}

bool setservicedescriptionW(const char16_t *name, const char16_t *text)
{
    if (!name || !text)
        return Fail(ERROR_INVALID_PARAMETER);
    ISystemRegistry *reg = CurrentSystemRegistry();
    HKEY key = nullptr;
    // Creates the key when it is missing and opens it for writing.
    LONG e = reg->RegCreateKeyExW(HKEY_LOCAL_MACHINE, DescriptionKey(name).c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(e));
    std::u16string t = text;
    // The size is in bytes and includes the terminator: (length + 1) * 2, e.g. 5 characters store
    // 12 bytes.
    e = reg->RegSetValueExW(key, u"Description", 0, REG_SZ, reinterpret_cast<const BYTE *>(t.c_str()),
                            static_cast<DWORD>((t.size() + 1) * 2));
    reg->RegCloseKey(key);
    return e == ERROR_SUCCESS ? true : Fail(static_cast<DWORD>(e));
}

bool setservicedescriptionA(const char *name, const char *text)
{
    // A null text stays null, so the wide form fails it with ERROR_INVALID_PARAMETER.
    Wide n(name), t(text);
    return setservicedescriptionW(n.get(), t.get());
}

}  // namespace velthlps
