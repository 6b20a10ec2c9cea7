// layer_calls.h - the file and registry calls of the helper library's
// classes, each in one place.
//
// The classes of files, folders and registry keys (binaryfile_c,
// textfile_c, dirfilelist_c, tempfiles_c, registry_c, inifile_c) make every
// system call through these functions, which go to the layer in force
// (system_layers.h: a published ISystemIO, ISystemRegistry or ISystemDLL,
// else the default) and return what it returns.
#pragma once

#include "helpers/system_layers.h"
#include "platform/core/wintypes.h"
#include "platform/core/paths.h"
#include "platform/files/text_convert.h"

#include <string>

namespace velthlps::layer {

// Files and folders.
inline HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags)
{
    return CurrentSystemIO()->CreateFileW(path, access, share, security, disposition, flags, nullptr);
}
inline BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *done)
{
    return CurrentSystemIO()->ReadFile(file, buffer, count, done, nullptr);
}
inline BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *done)
{
    return CurrentSystemIO()->WriteFile(file, buffer, count, done, nullptr);
}
inline BOOL CloseHandle(HANDLE handle) { return CurrentSystemIO()->CloseHandle(handle); }
inline DWORD SetFilePointer(HANDLE file, LONG distance, LONG *high, DWORD method)
{
    return CurrentSystemIO()->SetFilePointer(file, distance, high, method);
}
inline BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *position, DWORD method)
{
    return CurrentSystemIO()->SetFilePointerEx(file, distance.u.LowPart, distance.u.HighPart, position, method);
}
inline DWORD GetFileAttributesW(LPCWSTR path) { return CurrentSystemIO()->GetFileAttributesW(path); }
inline BOOL GetFileAttributesExW(LPCWSTR path, void *info)
{
    return CurrentSystemIO()->GetFileAttributesExW(path, GetFileExInfoStandard, info);
}
inline HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) { return CurrentSystemIO()->FindFirstFileW(pattern, data); }
inline BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) { return CurrentSystemIO()->FindNextFileW(search, data); }
inline BOOL FindClose(HANDLE search) { return CurrentSystemIO()->FindClose(search); }
inline BOOL DeleteFileW(LPCWSTR path) { return CurrentSystemIO()->DeleteFileW(path); }

// besidemodule - the full path of the file `name` beside a module: beside
// the program for a null module, in the program's folder, which
// VELT_PROGRAM_DIR may name (the executable's own path, which
// hlp_c::getmodulepathA reads, does not follow it); "" when the module's
// path is unknown.
inline std::string besidemodule(const char *name, void *module)
{
    if (!module)
        return velt::platform::ProgramFolder() + "/" + name;
    char16_t path[4096];
    DWORD n = CurrentSystemDLL()->GetModuleFileNameW(static_cast<HMODULE>(module), path, 4096);
    if (n == 0 || n >= 4096)
        return "";
    std::string full = velt::platform::NativePath(path);
    size_t slash = full.rfind('/');
    return (slash == std::string::npos ? std::string() : full.substr(0, slash + 1)) + name;
}

// Registry keys.
inline LONG RegCreateKeyExW(HKEY key, LPCWSTR sub, REGSAM access, PHKEY result)
{
    return CurrentSystemRegistry()->RegCreateKeyExW(key, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, result, nullptr);
}
inline LONG RegOpenKeyExW(HKEY key, LPCWSTR sub, REGSAM access, PHKEY result)
{
    return CurrentSystemRegistry()->RegOpenKeyExW(key, sub, 0, access, result);
}
inline LONG RegCloseKey(HKEY key) { return CurrentSystemRegistry()->RegCloseKey(key); }
inline LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    return CurrentSystemRegistry()->RegQueryValueExW(key, name, nullptr, type, data, cbData);
}
inline LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD type, const BYTE *data, DWORD cbData)
{
    return CurrentSystemRegistry()->RegSetValueExW(key, name, 0, type, data, cbData);
}
inline LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName)
{
    return CurrentSystemRegistry()->RegEnumKeyExW(key, index, name, cchName, nullptr, nullptr, nullptr, nullptr);
}
inline LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD type)
{
    return CurrentSystemRegistry()->RegEnumValueW(key, index, name, cchName, nullptr, type, nullptr, nullptr);
}
inline LONG RegDeleteKeyW(HKEY key, LPCWSTR sub) { return CurrentSystemRegistry()->RegDeleteKeyW(key, sub); }
inline LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return CurrentSystemRegistry()->RegDeleteValueW(key, name); }
inline LONG RegConnectRegistryW(LPCWSTR machine, HKEY root, PHKEY result)
{
    return CurrentSystemRegistry()->RegConnectRegistryW(machine, root, result);
}
inline LONG RegQueryInfoKeyW(HKEY key, LPDWORD subKeys, LPDWORD values)
{
    return CurrentSystemRegistry()->RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subKeys, nullptr, nullptr, values, nullptr, nullptr,
                              nullptr, nullptr);
}

}  // namespace velthlps::layer
