// system_layers.h - the narrow replaceable layers of the helper library:
// ISystemIO (files and folders), ISystemRegistry (registry keys) and
// ISystemDLL (modules), each with its default implementation, and the
// provider that tells which implementation is in force.
//
// Every operation of a default implementation forwards its arguments
// unchanged to the system call of the same name (this platform's layer) and
// returns its result unchanged. The operations keep the order of their
// tables. The defaults hold no state and may be used from any thread.
// Calls the platform does not provide (completion ports, change
// notifications, mailslots) fail there with ERROR_CALL_NOT_IMPLEMENTED.
//
// Provider: a process-local table of 64 atomic pointers (a named shared
// mapping, as the system once used, would outlive the process here). Entry
// 0 holds the ISystemIO in force, 1 the ISystemRegistry, 2 the ISystemDLL;
// null means the default. A host or a test publishes its implementation with
// setslot before other threads use the helpers; every helper looks it up on
// each use (CurrentSystemIO ...), so a published one receives every call
// from then on. Tables of other processes are not reachable.
#pragma once

#include "platform/files/fileapi.h"
#include "platform/misc/system_misc.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"

class ISystemIO {
public:
    virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped) = 0;
    virtual BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED overlapped) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual DWORD GetFileSize(HANDLE file, DWORD *sizeHigh) = 0;
    virtual BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size) = 0;
    virtual DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method) = 0;
    // SetFilePointerEx - the distance as two halves, low then high.
    virtual BOOL SetFilePointerEx(HANDLE file, DWORD distanceLow, LONG distanceHigh, LARGE_INTEGER *newPosition,
                                  DWORD method) = 0;
    virtual BOOL GetQueuedCompletionStatus(HANDLE port, DWORD *bytes, uintptr_t *key, LPOVERLAPPED *overlapped,
                                           DWORD ms) = 0;
    virtual BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, uintptr_t key, LPOVERLAPPED overlapped) = 0;
    virtual HANDLE CreateIoCompletionPort(HANDLE file, HANDLE port, uintptr_t key, DWORD threads) = 0;
    virtual BOOL FlushFileBuffers(HANDLE file) = 0;
    virtual DWORD GetFileAttributesW(LPCWSTR path) = 0;
    virtual BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *info) = 0;
    virtual BOOL SetEndOfFile(HANDLE file) = 0;
    virtual BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) = 0;
    virtual BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                            LPOVERLAPPED overlapped) = 0;
    virtual BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) = 0;
    virtual BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                              LPOVERLAPPED overlapped) = 0;
    virtual HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) = 0;
    virtual BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) = 0;
    virtual BOOL FindClose(HANDLE search) = 0;
    virtual BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) = 0;
    virtual BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, void *data, BOOL *cancel,
                             DWORD flags) = 0;
    virtual BOOL DeleteFileW(LPCWSTR path) = 0;
    virtual UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) = 0;
    virtual DWORD GetTempPathW(DWORD size, LPWSTR buffer) = 0;
    virtual BOOL MoveFileW(LPCWSTR from, LPCWSTR to) = 0;
    virtual BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) = 0;
    virtual BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) = 0;
    virtual BOOL CreateDirectoryExW(LPCWSTR templatePath, LPCWSTR path, LPSECURITY_ATTRIBUTES security) = 0;
    virtual DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) = 0;
    virtual BOOL RemoveDirectoryW(LPCWSTR path) = 0;
    virtual BOOL SetCurrentDirectoryW(LPCWSTR path) = 0;
    virtual BOOL ReadDirectoryChangesW(HANDLE folder, void *buffer, DWORD size, BOOL subtree, DWORD filter,
                                       DWORD *returned, LPOVERLAPPED overlapped,
                                       LPOVERLAPPED_COMPLETION_ROUTINE completion) = 0;
    virtual HANDLE FindFirstChangeNotificationW(LPCWSTR path, BOOL subtree, DWORD filter) = 0;
    virtual BOOL FindNextChangeNotification(HANDLE change) = 0;
    virtual BOOL FindCloseChangeNotification(HANDLE change) = 0;
    virtual BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) = 0;
    virtual DWORD GetWindowsDirectoryW(LPWSTR buffer, UINT size) = 0;
    virtual HANDLE CreateMailslotW(LPCWSTR name, DWORD maxMessage, DWORD readTimeout,
                                   LPSECURITY_ATTRIBUTES security) = 0;
    virtual BOOL GetMailslotInfo(HANDLE slot, DWORD *maxMessage, DWORD *nextSize, DWORD *count,
                                 DWORD *readTimeout) = 0;
    virtual BOOL SetMailslotInfo(HANDLE slot, DWORD readTimeout) = 0;

protected:
    ~ISystemIO() = default;  // implementations are not deleted through the interface
};

class CSystemIO : public ISystemIO {
public:
    HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override;
    BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped) override;
    BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED overlapped) override;
    BOOL CloseHandle(HANDLE handle) override;
    DWORD GetFileSize(HANDLE file, DWORD *sizeHigh) override;
    BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size) override;
    DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method) override;
    BOOL SetFilePointerEx(HANDLE file, DWORD distanceLow, LONG distanceHigh, LARGE_INTEGER *newPosition,
                          DWORD method) override;
    BOOL GetQueuedCompletionStatus(HANDLE port, DWORD *bytes, uintptr_t *key, LPOVERLAPPED *overlapped,
                                   DWORD ms) override;
    BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, uintptr_t key, LPOVERLAPPED overlapped) override;
    HANDLE CreateIoCompletionPort(HANDLE file, HANDLE port, uintptr_t key, DWORD threads) override;
    BOOL FlushFileBuffers(HANDLE file) override;
    DWORD GetFileAttributesW(LPCWSTR path) override;
    BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *info) override;
    BOOL SetEndOfFile(HANDLE file) override;
    BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) override;
    BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                    LPOVERLAPPED overlapped) override;
    BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) override;
    BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped) override;
    HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) override;
    BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) override;
    BOOL FindClose(HANDLE search) override;
    BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) override;
    BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, void *data, BOOL *cancel,
                     DWORD flags) override;
    BOOL DeleteFileW(LPCWSTR path) override;
    UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) override;
    DWORD GetTempPathW(DWORD size, LPWSTR buffer) override;
    BOOL MoveFileW(LPCWSTR from, LPCWSTR to) override;
    BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) override;
    BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) override;
    BOOL CreateDirectoryExW(LPCWSTR templatePath, LPCWSTR path, LPSECURITY_ATTRIBUTES security) override;
    DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) override;
    BOOL RemoveDirectoryW(LPCWSTR path) override;
    BOOL SetCurrentDirectoryW(LPCWSTR path) override;
    BOOL ReadDirectoryChangesW(HANDLE folder, void *buffer, DWORD size, BOOL subtree, DWORD filter, DWORD *returned,
                               LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion) override;
    HANDLE FindFirstChangeNotificationW(LPCWSTR path, BOOL subtree, DWORD filter) override;
    BOOL FindNextChangeNotification(HANDLE change) override;
    BOOL FindCloseChangeNotification(HANDLE change) override;
    BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) override;
    DWORD GetWindowsDirectoryW(LPWSTR buffer, UINT size) override;
    HANDLE CreateMailslotW(LPCWSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security) override;
    BOOL GetMailslotInfo(HANDLE slot, DWORD *maxMessage, DWORD *nextSize, DWORD *count, DWORD *readTimeout) override;
    BOOL SetMailslotInfo(HANDLE slot, DWORD readTimeout) override;
    virtual ~CSystemIO() = default;
};

class ISystemRegistry {
public:
    virtual LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                 REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result,
                                 LPDWORD disposition) = 0;
    virtual LONG RegCloseKey(HKEY key) = 0;
    virtual LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) = 0;
    virtual LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG cbData) = 0;
    virtual LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                  LPDWORD cbData) = 0;
    virtual LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                                DWORD cbData) = 0;
    virtual LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                               LPWSTR keyClass, LPDWORD cchClass, PFILETIME lastWriteTime) = 0;
    virtual LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPDWORD type,
                               LPBYTE data, LPDWORD cbData) = 0;
    virtual LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) = 0;
    virtual LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved) = 0;
    virtual LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) = 0;
    virtual LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                                  LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                                  LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, PFILETIME lastWriteTime) = 0;
    virtual LONG RegDeleteValueW(HKEY key, LPCWSTR name) = 0;
    virtual ~ISystemRegistry() = default;
};

// CSystemRegistry - RegQueryValueW, RegEnumKeyExW and RegEnumValueW hand the
// system a temporary buffer of the caller's size (on the stack up to 1023
// characters, else on the heap) and copy it back bounded by that size.
class CSystemRegistry : public ISystemRegistry {
public:
    LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                         const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition) override;
    LONG RegCloseKey(HKEY key) override;
    LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) override;
    LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG cbData) override;
    LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD cbData) override;
    LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData) override;
    LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                       LPDWORD cchClass, PFILETIME lastWriteTime) override;
    LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPDWORD type,
                       LPBYTE data, LPDWORD cbData) override;
    LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) override;
    LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved) override;
    LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) override;
    LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                          LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                          LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, PFILETIME lastWriteTime) override;
    LONG RegDeleteValueW(HKEY key, LPCWSTR name) override;
};

class ISystemDLL {
public:
    virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) = 0;
    virtual HMODULE GetModuleHandleW(LPCWSTR name) = 0;
    virtual HMODULE LoadLibraryW(LPCWSTR name) = 0;
    virtual HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR name) = 0;
    virtual BOOL FreeLibrary(HMODULE module) = 0;
    virtual void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) = 0;
    virtual DWORD GetDllDirectoryW(DWORD size, LPWSTR buffer) = 0;
    virtual BOOL SetDllDirectoryW(LPCWSTR path) = 0;

protected:
    ~ISystemDLL() = default;  // no virtual destructor in this table
};

// CSystemDLL - GetDllDirectoryW goes through a temporary buffer as the
// registry's enumerations do.
class CSystemDLL : public ISystemDLL {
public:
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) override;
    HMODULE GetModuleHandleW(LPCWSTR name) override;
    HMODULE LoadLibraryW(LPCWSTR name) override;
    HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) override;
    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override;
    BOOL FreeLibrary(HMODULE module) override;
    void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode) override;
    DWORD GetDllDirectoryW(DWORD size, LPWSTR buffer) override;
    BOOL SetDllDirectoryW(LPCWSTR path) override;
};

namespace velt::subsystemprovider {

enum : int { kSlotSystemIO = 0, kSlotSystemRegistry = 1, kSlotSystemDLL = 2, kSlotCount = 64 };

// openmapping - make the table ready; true (it always can be: it is a
// process-local array). Kept as the lookup's first step.
bool openmapping();
// getslot - the pointer in entry `index` (null: the default; null for an
// index outside 0..63).
void *getslot(int index);
// setslot - publish `p` in entry `index` (null restores the default).
void setslot(int index, void *p);

}  // namespace velt::subsystemprovider

namespace velthlps {

// CurrentSystemIO / CurrentSystemRegistry / CurrentSystemDLL - the
// implementation in force: the published one, else the default.
ISystemIO *CurrentSystemIO();
ISystemRegistry *CurrentSystemRegistry();
ISystemDLL *CurrentSystemDLL();

}  // namespace velthlps
