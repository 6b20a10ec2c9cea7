// registry.h - the machine's registry: keys and typed values in one SQLite file.
//
// The registry is the file "registry.db" under the machine root (see
// platform/core/paths.h). Keys form a tree under the predefined roots; key
// and value names are compared without regard to ASCII case and keep the case
// they were created with. Values are typed byte strings (REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ hold UTF-16LE text, as the wide calls write
// it; REG_DWORD four little-endian bytes).
//
// Contract of every call below (the Win32 one): the result is a Win32 error
// code, ERROR_SUCCESS (0) on success; the thread's last error is not used.
// Common failures: ERROR_FILE_NOT_FOUND (2) for a missing key or value,
// ERROR_INVALID_HANDLE (6) for a bad key handle, ERROR_ACCESS_DENIED (5) for
// a write through a key opened for reading (or deleting a key that still has
// sub-keys), ERROR_MORE_DATA (234) when a buffer is too small (the needed
// size is stored), ERROR_NO_MORE_ITEMS (259) at the end of an enumeration,
// ERROR_KEY_DELETED (1018) for a handle whose key was deleted meanwhile,
// ERROR_BUSY (170) when the file stayed locked by other writers for 10 s.
//
// Safety: every call is one SQLite transaction (writes take the write lock
// first, BEGIN IMMEDIATE), the database runs in WAL mode with a busy time-out,
// so threads and processes may read and write at once and no write is lost.
// A key handle is a kernel handle (RegCloseKey or CloseHandle closes it).
// Remote registries do not exist here: RegConnectRegistryW with a computer
// name fails with ERROR_BAD_NETPATH.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

#include <cstddef>
#include <string>
#include <vector>

struct HKEY__;
using HKEY = HKEY__ *;
using PHKEY = HKEY *;
using REGSAM = DWORD;
using LPBYTE = BYTE *;
using LPDWORD = DWORD *;
using PLONG = LONG *;

// The predefined roots, with their Windows numbers.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));
inline HKEY const HKEY_PERFORMANCE_DATA = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000004u));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u));
inline HKEY const HKEY_DYN_DATA = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000006u));

// Value types. These numbers are stored in the registry file: never change them.
enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

// Access rights of a key handle (only read and write are told apart).
enum : DWORD {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_WOW64_64KEY = 0x0100,
    KEY_WOW64_32KEY = 0x0200,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_EXECUTE = 0x20019,
    KEY_ALL_ACCESS = 0xF003F,
};

enum : DWORD {
    REG_OPTION_NON_VOLATILE = 0,
    REG_OPTION_VOLATILE = 1,
    REG_CREATED_NEW_KEY = 1,
    REG_OPENED_EXISTING_KEY = 2,
};

// Limits: key names up to 255 characters, value names up to 16383, value
// data up to 16 MiB (larger writes fail with ERROR_INVALID_PARAMETER).
constexpr DWORD kRegMaxKeyName = 255;
constexpr DWORD kRegMaxValueName = 16383;
constexpr DWORD kRegMaxValueData = 16u << 20;

// RegCreateKeyExW - open `subKey` under `key`, creating it and any missing
// parents; *disposition tells which happened. The class, options and
// security are accepted and ignored.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result,
                     LPDWORD disposition);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result,
                     LPDWORD disposition);

// RegOpenKeyExW - open an existing key (null or empty subKey: `key` itself).
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);

// RegCloseKey - close a key handle (a predefined root: nothing to do).
LONG RegCloseKey(HKEY key);

// RegQueryValueExW - type and data of a value (null or empty name: the
// key's default value). With data null and cbData given, only the size is
// stored. The wide form hands back the stored bytes unchanged.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD cbData);
// RegQueryValueExA - the same; text types are converted to the ANSI code
// page (UTF-8) and sized in bytes of that form.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD cbData);

// RegSetValueExW - create or replace a value (its position in the
// enumeration stays when it is replaced).
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData);
// RegSetValueExA - the same; text data is ANSI and stored as UTF-16LE.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData);

// RegQueryValueW - the default value (REG_SZ) of `subKey`; *cbData in bytes.
LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG cbData);

// RegEnumKeyExW - the index-th sub-key name (sub-keys in ASCII-case-
// insensitive name order); *cchName in characters, without the terminator
// on return. The class comes back empty; the time is the last write.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD cchClass, PFILETIME lastWriteTime);

// RegEnumValueW - the index-th value (values in the order they were
// created), its name, type and data as RegQueryValueExW gives them.
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD cbData);

// RegDeleteKeyW - delete a key without sub-keys (ERROR_ACCESS_DENIED when
// it has some) together with its values. RegDeleteKeyExW ignores the view.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved);

// RegDeleteValueW - delete one value.
LONG RegDeleteValueW(HKEY key, LPCWSTR name);

// RegQueryInfoKeyW - counts and longest lengths of a key's sub-keys and
// values (names in characters, data in bytes); classes and security are 0.
LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor,
                      PFILETIME lastWriteTime);

// RegConnectRegistryW - the local root for a null or empty computer name,
// else ERROR_BAD_NETPATH.
LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result);

// RegNotifyChangeKeyValue - change notifications are not provided:
// ERROR_CALL_NOT_IMPLEMENTED.
LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async);

// Several writes as one (no Win32 counterpart; the registry tool's import).
namespace velt::platform {

// RegistryWrite - one key to create (with missing parents) below a root,
// and optionally one value to set in it.
struct RegistryWrite {
    HKEY root = nullptr;      // a predefined root
    std::string path;         // sub-key path below root
    bool hasValue = false;    // false: the key alone
    std::string name;         // value name (UTF-8)
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// RegWriteAll - every write in one transaction: all of them take effect or
// none does (a write that fails, say a name over the limits, or a process
// killed half-way leaves the registry as it was). ERROR_SUCCESS or the code
// of the first failing write, whose index goes to *failed when given.
LONG RegWriteAll(const std::vector<RegistryWrite> &writes, size_t *failed = nullptr);

}  // namespace velt::platform
