// scm_client.cpp - the service table in the registry and the client calls.
#include "platform/scm/scm_client.h"

#include "platform/core/lasterror.h"
#include "platform/core/textutil.h"
#include "platform/files/fileapi.h"
#include "platform/files/text_convert.h"
#include "platform/registry/registry.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace velt::platform;

namespace {

// A manager handle's object. access holds the rights asked for at open; CreateServiceW tests it
// for SC_MANAGER_CREATE_SERVICE.
class ManagerObject : public KernelObject {
public:
    explicit ManagerObject(DWORD access) : access(access) {}
    const DWORD access;
};

class ServiceObject : public KernelObject {
public:
    // A service handle's object. name has the table's spelling, taken from CreateServiceW's
    // argument or from the enumerated key in OpenServiceW, so later key paths and status calls all
    // use one spelling. WithService tests rights against access.
    ServiceObject(std::u16string name, DWORD access) : name(std::move(name)), access(access) {}
    const std::u16string name;  // as stored in the table
    const DWORD access;
};

// Sets the last error and returns FALSE, so a caller can write return Fail(e).
BOOL Fail(DWORD e)
{
    SetLastError(e);
    return FALSE;
}

template <class T>
class Ref {
public:
    // Holds the object behind a handle as T, or null. The destructor releases the reference, so
    // every early return in a caller drops it. Copying is deleted so that the reference is
    // released exactly once.
    explicit Ref(SC_HANDLE h) : p_(ReferenceHandleAs<T>(reinterpret_cast<HANDLE>(h))) {}
    ~Ref()
    {
        if (p_)
            ReleaseObject(p_);
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_;
};

bool ValidName(const std::u16string &name)
{
    // A valid name is not empty, has at most 256 characters, and has no slash or backslash. A
    // separator would place the key at another path below the services key.
    return !name.empty() && name.size() <= 256 && name.find_first_of(u"\\/") == std::u16string::npos;
}

// ServiceKey - open the service's key; ERROR_SERVICE_DOES_NOT_EXIST when missing.
LONG OpenServiceKey(const std::u16string &name, REGSAM access, HKEY *key)
{
    std::u16string path = std::u16string(kServicesKey) + u"\\" + name;
    // Only not-found becomes ERROR_SERVICE_DOES_NOT_EXIST; every other registry error passes
    // through unchanged.
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key);
    return e == ERROR_FILE_NOT_FOUND ? static_cast<LONG>(ERROR_SERVICE_DOES_NOT_EXIST) : e;
}

// Reads in two calls: the size first, then the data into a buffer one character longer than cb /
// 2, so the string ends in NUL even when the stored data has no terminator. Example: "abc" stored
// with its terminator gives cb = 8, a 5-character buffer, a resize to 4, then StrLen trims it to
// 3. REG_MULTI_SZ text keeps its inner and trailing NULs. Any failure yields an empty string.
std::u16string ReadString(HKEY key, const char16_t *value)
{
    DWORD cb = 0, type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
        return u"";
    std::u16string s(cb / 2 + 1, u'\0');
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE *>(s.data()), &cb) != ERROR_SUCCESS)
        return u"";
    s.resize(cb / 2);
    if (type != REG_MULTI_SZ)
        s.resize(StrLen(s.c_str()));
    return s;
}

DWORD ReadDword(HKEY key, const char16_t *value, DWORD dflt)
{
    // Returns dflt when the value is missing, cannot be read, or is not REG_DWORD.
    DWORD v = dflt, cb = 4, type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE *>(&v), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return dflt;
    return v;
}

LONG WriteString(HKEY key, const char16_t *value, const std::u16string &text, DWORD type = REG_SZ)
{
    // The size is in bytes and counts the terminator, matching how ReadString sizes its buffer.
    return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

LONG WriteDword(HKEY key, const char16_t *value, DWORD v)
{
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
}

// MultiSz - a double-terminated list as it is stored (with both terminators).
std::u16string MultiSz(LPCWSTR list)
{
    std::u16string out;
    // A null or empty list gives a single NUL. "a", "b" gives "a\0b\0\0", 5 characters.
    // CreateServiceW relies on a size above 1 to mean the list holds an entry.
    for (LPCWSTR p = list; p && *p; p += StrLen(p) + 1)
        out += std::u16string(p) + u'\0';
    return out + u'\0';
}

std::vector<std::u16string> SplitMulti(const std::u16string &s)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    // Splits at each NUL and skips empty pieces, so the trailing terminators add nothing:
    // "a\0b\0\0" gives {"a", "b"}.
    while (start < s.size()) {
        size_t end = s.find(u'\0', start);
        if (end == std::u16string::npos)
            end = s.size();
        if (end > start)
            out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// WithService - run `op` on the service's key when the handle allows `right`.
BOOL WithService(SC_HANDLE service, DWORD right, REGSAM keyAccess,
                 const std::function<BOOL(const std::u16string &, HKEY)> &op)
{
    // Checks the handle, then requires every bit of right, then opens the key. A key that is gone
    // while a handle still names it reports ERROR_SERVICE_MARKED_FOR_DELETE. op's result is
    // returned as is, so op sets its own last error. The key is closed whatever op returns.
    Ref<ServiceObject> s(service);
    if (!s)
        return Fail(ERROR_INVALID_HANDLE);
    if ((s->access & right) != right)
        return Fail(ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    LONG e = OpenServiceKey(s->name, keyAccess, &key);
    if (e != ERROR_SUCCESS)
        return Fail(e == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_MARKED_FOR_DELETE : static_cast<DWORD>(e));
    BOOL ok = op(s->name, key);
    RegCloseKey(key);
    return ok;
}

std::vector<std::u16string> AllServices()
{
    // Returns the names of all sub-keys of the services key in enumeration order, or an empty list
    // when the key cannot be opened. Enumeration stops at the first failing call.
    std::vector<std::u16string> names;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return names;
    WCHAR name[kRegMaxKeyName + 1];
    for (DWORD i = 0;; ++i) {
        DWORD cch = kRegMaxKeyName + 1;
        if (RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, cch);
    }
    RegCloseKey(root);
    return names;
}

std::string Narrow(const std::u16string &s) { return Utf8FromUtf16(s); }

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access)
{
    // Serves only the local machine (null or empty name) and the ServicesActive database (or a
    // null database name). The requested access is stored as given.
    if (machine && *machine) {
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    if (database && StrICmpAscii(database, u"ServicesActive") != 0) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(MakeHandle(new ManagerObject(access)));
}

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access)
{
    // A null argument reaches OpenSCManagerW as null; the converted strings are used only for
    // non-null input.
    std::u16string m = Utf16FromUtf8(machine), d = Utf16FromUtf8(database);
    return OpenSCManagerW(machine ? m.c_str() : nullptr, database ? d.c_str() : nullptr, access);
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // Closes manager and service handles only. A handle of any other kind gets
    // ERROR_INVALID_HANDLE and stays open. A handle that cannot be referenced returns FALSE
    // without setting an error here.
    KernelObject *o = ReferenceHandle(reinterpret_cast<HANDLE>(handle));
    if (!o)
        return FALSE;
    bool ours = dynamic_cast<ManagerObject *>(o) || dynamic_cast<ServiceObject *>(o);
    ReleaseObject(o);
    if (!ours)
        return Fail(ERROR_INVALID_HANDLE);
    return CloseHandle(reinterpret_cast<HANDLE>(handle));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCWSTR binaryPath, LPCWSTR, DWORD *tagId,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR)
{
    /*
     * Sanity checks.
     */
    Ref<ManagerObject> m(manager);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!(m->access & SC_MANAGER_CREATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::u16string n = name ? name : u"";
    // The name is checked first, so a bad name reports ERROR_INVALID_NAME even when other
    // arguments are bad too. A missing binary path or a start type above SERVICE_DISABLED reports
    // ERROR_INVALID_PARAMETER.
    if (!ValidName(n) || !binaryPath || !*binaryPath || startType > SERVICE_DISABLED) {
        SetLastError(ValidName(n) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return nullptr;
    }

    /*
     * Create the key; one that existed already is somebody else's service.
     */
    HKEY key = nullptr;
    DWORD disposition = 0;
    std::u16string path = std::u16string(kServicesKey) + u"\\" + n;
    LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             &disposition);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return nullptr;
    }
    // An existing key, under any letter case since registry names ignore case, means the service
    // exists. The call fails with ERROR_SERVICE_EXISTS and leaves that service's values alone.
    if (disposition != REG_CREATED_NEW_KEY) {
        RegCloseKey(key);
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    std::u16string deps = MultiSz(dependencies);
    // Each write runs only while e is still zero, so the first failure skips the rest and keeps
    // its code. The display name defaults to the service name and the account to LocalSystem.
    e = WriteString(key, u"DisplayName", displayName && *displayName ? displayName : n);
    if (!e) e = WriteString(key, u"ImagePath", binaryPath, REG_EXPAND_SZ);
    if (!e) e = WriteDword(key, u"Type", serviceType);
    if (!e) e = WriteDword(key, u"Start", startType);
    if (!e) e = WriteDword(key, u"ErrorControl", errorControl);
    if (!e) e = WriteString(key, u"ObjectName", account && *account ? account : u"LocalSystem");
    // DependOnService is written only when the list has an entry; an empty list from MultiSz is
    // one NUL.
    if (!e && deps.size() > 1)
        e = RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(deps.data()),
                           static_cast<DWORD>(deps.size() * 2));
    RegCloseKey(key);
    if (e != ERROR_SUCCESS) {
        // The key is deleted on failure so that no half-made service remains.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());  // no half-made service
        SetLastError(e);
        return nullptr;
    }
    // Tags are not kept, so tagId always receives 0.
    if (tagId)
        *tagId = 0;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(MakeHandle(new ServiceObject(n, access)));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access)
{
    Ref<ManagerObject> m(manager);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::u16string n = name ? name : u"";
    if (!ValidName(n)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The name as the table keeps it.
    for (const std::u16string &s : AllServices()) {
        if (StrICmpAscii(s.c_str(), n.c_str()) == 0) {
            SetLastError(ERROR_SUCCESS);
            return reinterpret_cast<SC_HANDLE>(MakeHandle(new ServiceObject(s, access)));
        }
    }
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access)
{
    std::u16string n = Utf16FromUtf8(name);
    // The converted name is used only when name is non-null, so a null name fails in OpenServiceW
    // with ERROR_INVALID_NAME.
    return OpenServiceW(manager, name ? n.c_str() : nullptr, access);
}

BOOL DeleteService(SC_HANDLE service)
{
    // Needs the DELETE right on the handle and full access to the key.
    return WithService(service, DELETE, KEY_ALL_ACCESS, [](const std::u16string &name, HKEY key) -> BOOL {
        // A service key has values only; any sub-key (left by an installer) goes too.
        WCHAR sub[kRegMaxKeyName + 1];
        // Always enumerates index 0, because each delete moves the rest down. The loop ends when
        // no sub-key is left or one cannot be deleted. In that case the service key's own delete
        // below fails, since a key with a sub-key refuses deletion.
        for (;;) {
            DWORD cch = kRegMaxKeyName + 1;
            if (RegEnumKeyExW(key, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (RegDeleteKeyW(key, sub) != ERROR_SUCCESS)
                break;
        }
        std::u16string path = std::u16string(kServicesKey) + u"\\" + name;
        LONG e = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
        if (e != ERROR_SUCCESS)
            return Fail(e);
        // Nothing of a stopped service stays behind; a running one keeps its
        // files until its process ends.
        velt::scm::ForgetService(Narrow(name));
        return TRUE;
    });
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    // A null status is rejected before the handle is checked.
    if (!status)
        return Fail(ERROR_INVALID_PARAMETER);
    return WithService(service, SERVICE_QUERY_STATUS, KEY_READ, [&](const std::u16string &name, HKEY key) -> BOOL {
        *status = velt::scm::ReadServiceStatus(Narrow(name));
        status->dwServiceType = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
        return TRUE;
    });
}

namespace {

BOOL Start(SC_HANDLE service, const std::vector<std::string> &args)
{
    return WithService(service, SERVICE_START, KEY_READ, [&](const std::u16string &name, HKEY key) -> BOOL {
        // A disabled service is refused before any process starts. A missing Start value counts as
        // demand start.
        if (ReadDword(key, u"Start", SERVICE_DEMAND_START) == SERVICE_DISABLED)
            return Fail(ERROR_SERVICE_DISABLED);
        std::string commandLine = Narrow(ReadString(key, u"ImagePath"));
        DWORD e = velt::scm::StartServiceProcess(Narrow(name), commandLine, args);
        return e == ERROR_SUCCESS ? TRUE : Fail(e);
    });
}

}  // namespace

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR *argv)
{
    std::vector<std::string> args;
    // A null argv gives no arguments. Each wide argument is converted to UTF-8.
    for (DWORD i = 0; argv && i < argc; ++i)
        args.push_back(Utf8FromUtf16(argv[i]));
    return Start(service, args);
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR *argv)
{
    std::vector<std::string> args;
    // Null entries become empty strings, so the arguments keep their positions.
    for (DWORD i = 0; argv && i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return Start(service, args);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    // Maps each control to the right it needs. Any control other than stop, interrogate, pause or
    // continue needs SERVICE_USER_DEFINED_CONTROL.
    DWORD right = control == SERVICE_CONTROL_STOP ? SERVICE_STOP
                  : control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                  : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSE_CONTINUE
                                                                                            : SERVICE_USER_DEFINED_CONTROL;
    if (control == SERVICE_CONTROL_STOP) {
        // Dependents that still run forbid the stop (checked whatever the
        // handle's rights, through a handle of our own).
        Ref<ServiceObject> s(service);
        if (!s)
            return Fail(ERROR_INVALID_HANDLE);
        // Uses a temporary handle holding only SERVICE_ENUMERATE_DEPENDENTS, so the check works
        // even when the caller's handle lacks that right. The handle is closed right after the
        // check.
        auto own = reinterpret_cast<SC_HANDLE>(MakeHandle(new ServiceObject(s->name, SERVICE_ENUMERATE_DEPENDENTS)));
        DWORD needed = 0, count = 0;
        // Called with no buffer, the enumeration fails with ERROR_MORE_DATA exactly when at least
        // one active dependent exists. With none it succeeds, and the stop goes ahead.
        bool running = !EnumDependentServicesW(own, SERVICE_ACTIVE, nullptr, 0, &needed, &count) &&
                       GetLastError() == ERROR_MORE_DATA;
        CloseServiceHandle(own);
        if (running)
            return Fail(ERROR_DEPENDENT_SERVICES_RUNNING);
    }
    return WithService(service, right, KEY_READ, [&](const std::u16string &name, HKEY key) -> BOOL {
        SERVICE_STATUS s{};
        DWORD e = velt::scm::SendServiceControl(Narrow(name), control, s);
        if (e != ERROR_SUCCESS && e != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            return Fail(e);
        // When the service cannot accept the control, the status is still filled from the status
        // file so the caller sees the current state, but the call returns FALSE.
        if (e == ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            s = velt::scm::ReadServiceStatus(Narrow(name));
        s.dwServiceType = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
        if (status)
            *status = s;
        return e == ERROR_SUCCESS ? TRUE : Fail(e);
    });
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW *config, DWORD size, DWORD *needed)
{
    if (!needed)
        return Fail(ERROR_INVALID_PARAMETER);
    return WithService(service, SERVICE_QUERY_CONFIG, KEY_READ, [&](const std::u16string &, HKEY key) -> BOOL {
        // The caller's buffer holds the struct followed by five strings, in this order: binary
        // path, load order group (always empty), dependencies, account, display name.
        std::u16string texts[5] = {ReadString(key, u"ImagePath"), u"", ReadString(key, u"DependOnService"),
                                   ReadString(key, u"ObjectName"), ReadString(key, u"DisplayName")};
        // ReadString keeps a REG_MULTI_SZ list's own NULs. One is added when missing, and the +1
        // below adds the second: an empty list is copied as two NULs.
        if (texts[2].empty() || texts[2].back() != u'\0')
            texts[2] += u'\0';  // a double-terminated list, even when empty
        // The total is the struct size plus (length + 1) * 2 for each string. Example: path "x",
        // empty group, dependencies "\0", "LocalSystem", display "x" give 2 + 1 + 2 + 12 + 2 = 19
        // characters, which is 38 bytes over the struct.
        DWORD total = sizeof(QUERY_SERVICE_CONFIGW);
        for (const auto &t : texts)
            total += static_cast<DWORD>((t.size() + 1) * sizeof(WCHAR));
        *needed = total;
        // needed is set before this check, so a null or short buffer reports the size together
        // with ERROR_INSUFFICIENT_BUFFER.
        if (!config || size < total)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        config->dwServiceType = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
        config->dwStartType = ReadDword(key, u"Start", SERVICE_DEMAND_START);
        config->dwErrorControl = ReadDword(key, u"ErrorControl", SERVICE_ERROR_NORMAL);
        config->dwTagId = 0;
        // The strings follow the struct directly. Each pointer field is set to its own text inside
        // the caller's buffer.
        auto *p = reinterpret_cast<WCHAR *>(config + 1);
        LPWSTR *slots[5] = {&config->lpBinaryPathName, &config->lpLoadOrderGroup, &config->lpDependencies,
                            &config->lpServiceStartName, &config->lpDisplayName};
        for (int i = 0; i < 5; ++i) {
            *slots[i] = p;
            std::memcpy(p, texts[i].data(), texts[i].size() * sizeof(WCHAR));
            p[texts[i].size()] = 0;
            p += texts[i].size() + 1;
        }
        return TRUE;
    });
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPath, LPCWSTR, DWORD *tagId, LPCWSTR dependencies, LPCWSTR account, LPCWSTR,
                          LPCWSTR displayName)
{
    // Checked before the handle. SERVICE_NO_CHANGE passes this check.
    if (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED)
        return Fail(ERROR_INVALID_PARAMETER);
    return WithService(service, SERVICE_CHANGE_CONFIG, KEY_ALL_ACCESS, [&](const std::u16string &, HKEY key) -> BOOL {
        LONG e = ERROR_SUCCESS;
        // A field is written only when given: not SERVICE_NO_CHANGE for numbers, not null for
        // strings. The first error stops the chain; earlier writes stay. An empty account becomes
        // LocalSystem, and a non-null empty dependency list is stored as one NUL.
        if (!e && serviceType != SERVICE_NO_CHANGE) e = WriteDword(key, u"Type", serviceType);
        if (!e && startType != SERVICE_NO_CHANGE) e = WriteDword(key, u"Start", startType);
        if (!e && errorControl != SERVICE_NO_CHANGE) e = WriteDword(key, u"ErrorControl", errorControl);
        if (!e && binaryPath) e = WriteString(key, u"ImagePath", binaryPath, REG_EXPAND_SZ);
        if (!e && account) e = WriteString(key, u"ObjectName", *account ? account : u"LocalSystem");
        if (!e && displayName) e = WriteString(key, u"DisplayName", displayName);
        if (!e && dependencies) {
            std::u16string deps = MultiSz(dependencies);
            e = RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(deps.data()),
                               static_cast<DWORD>(deps.size() * 2));
        }
        if (tagId)
            *tagId = 0;
        return e == ERROR_SUCCESS ? TRUE : Fail(e);
    });
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void *info)
{
    // Only the description level is served.
    if (infoLevel != SERVICE_CONFIG_DESCRIPTION || !info)
        return Fail(ERROR_INVALID_PARAMETER);
    LPCWSTR text = static_cast<SERVICE_DESCRIPTIONW *>(info)->lpDescription;
    return WithService(service, SERVICE_CHANGE_CONFIG, KEY_ALL_ACCESS, [&](const std::u16string &, HKEY key) -> BOOL {
        // A null or empty text deletes the value. A missing value counts as success, so clearing
        // twice succeeds.
        LONG e = text && *text ? WriteString(key, u"Description", text) : RegDeleteValueW(key, u"Description");
        return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND ? TRUE : Fail(e);
    });
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW *services, DWORD size,
                            DWORD *needed, DWORD *count)
{
    // The state must lie between SERVICE_ACTIVE and SERVICE_STATE_ALL. It is checked before the
    // handle.
    if (!needed || !count || state < SERVICE_ACTIVE || state > SERVICE_STATE_ALL)
        return Fail(ERROR_INVALID_PARAMETER);
    return WithService(service, SERVICE_ENUMERATE_DEPENDENTS, KEY_READ, [&](const std::u16string &name, HKEY) -> BOOL {
        /*
         * Who depends on whom, from the table; then a depth-first walk that
         * lists a service after everything that depends on it.
         */
        struct Entry {
            std::u16string name, display;
            std::vector<std::u16string> dependsOn;
        };
        std::vector<Entry> table;
        for (const std::u16string &s : AllServices()) {
            HKEY k = nullptr;
            // Keys that fail to open are skipped. The table reads the whole services key on every
            // call.
            if (OpenServiceKey(s, KEY_READ, &k) != ERROR_SUCCESS)
                continue;
            table.push_back({s, ReadString(k, u"DisplayName"), SplitMulti(ReadString(k, u"DependOnService"))});
            RegCloseKey(k);
        }
        std::vector<const Entry *> order;
        // seen starts with the service itself, so a dependency loop back to it lists nothing and
        // the recursion ends. Each service is visited at most once.
        std::vector<std::u16string> seen{name};
        // Lists each unseen service that depends on of, after first recursing into that service's
        // own dependents. Example: C depends on B and B on A; visit(A) finds B, visiting B finds
        // C, so order is C then B. Names compare without regard to ASCII case.
        std::function<void(const std::u16string &)> visit = [&](const std::u16string &of) {
            for (const Entry &e : table) {
                bool depends = false;
                for (const std::u16string &d : e.dependsOn)
                    depends = depends || StrICmpAscii(d.c_str(), of.c_str()) == 0;
                bool done = false;
                for (const std::u16string &s : seen)
                    done = done || StrICmpAscii(s.c_str(), e.name.c_str()) == 0;
                if (depends && !done) {
                    seen.push_back(e.name);
                    visit(e.name);
                    order.push_back(&e);
                }
            }
        };
        visit(name);

        /*
         * Keep those in the asked state, then pack records and strings.
         */
        std::vector<std::pair<const Entry *, SERVICE_STATUS>> chosen;
        for (const Entry *e : order) {
            SERVICE_STATUS st = velt::scm::ReadServiceStatus(Narrow(e->name));
            // The type here is always own-process; it is not read from the table.
            st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            bool active = st.dwCurrentState != SERVICE_STOPPED;
            // SERVICE_ACTIVE keeps services that are not stopped, and SERVICE_INACTIVE keeps
            // stopped ones; with both bits set, every service is kept.
            if ((state & SERVICE_ACTIVE && active) || (state & SERVICE_INACTIVE && !active))
                chosen.emplace_back(e, st);
        }
        DWORD total = 0;
        // Each record costs its struct plus the name and display name, each with a terminator.
        for (const auto &c : chosen)
            total += sizeof(ENUM_SERVICE_STATUSW) +
                     static_cast<DWORD>((c.first->name.size() + c.first->display.size() + 2) * sizeof(WCHAR));
        *needed = total;
        *count = 0;
        // A result that does not fit, or a null buffer with something to return, gives
        // ERROR_MORE_DATA with needed set and count 0. An empty result succeeds with count 0 even
        // when the buffer is null.
        if (total > size || (!services && total))
            return Fail(ERROR_MORE_DATA);
        // All records come first; the strings are packed right after the last record.
        auto *text = reinterpret_cast<WCHAR *>(services + chosen.size());
        for (size_t i = 0; i < chosen.size(); ++i) {
            for (const std::u16string *s : {&chosen[i].first->name, &chosen[i].first->display}) {
                (s == &chosen[i].first->name ? services[i].lpServiceName : services[i].lpDisplayName) = text;
                std::memcpy(text, s->data(), s->size() * sizeof(WCHAR));
                text[s->size()] = 0;
                text += s->size() + 1;
            }
            services[i].ServiceStatus = chosen[i].second;
        }
        *count = static_cast<DWORD>(chosen.size());
        *needed = 0;
        return TRUE;
    });
}

BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR name, LPWSTR displayName, DWORD *cch)
{
    if (!cch)
        return Fail(ERROR_INVALID_PARAMETER);
    // Opens its own handle with SERVICE_QUERY_CONFIG, so a failed name lookup leaves
    // OpenServiceW's error as the last error.
    SC_HANDLE s = OpenServiceW(manager, name, SERVICE_QUERY_CONFIG);
    if (!s)
        return FALSE;
    std::u16string display;
    BOOL ok = WithService(s, SERVICE_QUERY_CONFIG, KEY_READ, [&](const std::u16string &, HKEY key) -> BOOL {
        display = ReadString(key, u"DisplayName");
        return TRUE;
    });
    CloseServiceHandle(s);
    if (!ok)
        return FALSE;
    // cch counts characters, and the buffer needs one more than the name's length for the
    // terminator. A display name "Mail" needs at least 5. On a short buffer, and also on success,
    // *cch receives 4, the length without the terminator.
    if (!displayName || *cch <= display.size()) {
        *cch = static_cast<DWORD>(display.size());
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    CopyToWide(display, displayName, *cch);
    *cch = static_cast<DWORD>(display.size());
    return TRUE;
}
