// system_calls.h - SystemCalls, the replaceable table of system calls.
//
// One process-wide object, reached through GetSystemCalls, whose operations
// forward their arguments unchanged to the system call of the same name and
// return its result unchanged (the thread's last error tells why a call
// failed). The gateway, SMS and service code make their system calls through
// it, so that a test or a host can give them another implementation by
// deriving from it. The operations keep the order of the table.
//
// What is under them is this platform's layer (platform/...): files, folders
// and searches with share modes and the platform's wildcard rules,
// the registry stand-in, named mutexes, processes, modules and resource files.
// The calls that layer does not provide (mailslots, completion ports, change
// notifications, printers, serial ports, security descriptors, timer queues,
// registered waits, file mappings, DOS devices, other processes than our
// children, shell execution, resources other than strings) fail there with
// ERROR_CALL_NOT_IMPLEMENTED (120).
//
// Differences from the plain call: SetFilePointerEx takes the 64-bit
// distance as two halves (low, then high) and joins them;
// SendMessageTimeoutA sends as SendMessageTimeoutW does (message parameters
// are numbers here, never converted text).
#pragma once

#include "platform/charset/multibyte.h"
#include "platform/core/localtime.h"
#include "platform/files/fileapi.h"
#include "platform/kernel/event.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/misc/system_misc.h"
#include "platform/module/module.h"
#include "platform/mutex/named_mutex.h"
#include "platform/process/process.h"
#include "platform/profile/private_profile.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

// Every operation is virtual, so a derived table overrides only the calls it changes and inherits
// the forwarding of all the others; callers reach a table through a pointer, such as the one
// GetSystemCalls returns.
class SystemCalls {
public:
    // Public and defaulted so that both the process-wide table and derived test or host tables can
    // be built; the class declares no fields to set up.
    SystemCalls() = default;
    // Deleting copy and assignment also keeps a derived table from being sliced into a plain
    // SystemCalls that would lose its overrides.
    SystemCalls(const SystemCalls &) = delete;
    SystemCalls &operator=(const SystemCalls &) = delete;

    virtual BOOL CloseHandle(HANDLE h);
    virtual UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
    // size goes both ways: the caller passes the buffer's capacity in characters and reads back
    // the name's length; under the usual contract a buffer that is too small fails with
    // ERROR_BUFFER_OVERFLOW, and size then holds the count needed.
    virtual BOOL GetComputerNameA(LPSTR buffer, DWORD *size);
    // The return value only says whether the send finished (zero on failure or timeout); the
    // message's own reply comes back through result, not through the return value.
    virtual LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT ms, DWORD_PTR *result);
    // Under the usual contract the return is the number of characters written, without the
    // terminator; a return equal to size means the path was cut off, so size 260 with a return of
    // 260 calls for a larger buffer.
    virtual DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
    virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
    virtual DWORD QueryDosDeviceW(LPCWSTR device, LPWSTR target, DWORD size);
    virtual DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size);
    // Returns nothing, so there is no failure to test and no last error to read afterwards.
    virtual void GetLocalTime(SYSTEMTIME *time);
    virtual BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completionEvent);
    virtual BOOL CreateTimerQueueTimer(HANDLE *timer, HANDLE queue, WAITORTIMERCALLBACK callback, void *parameter, DWORD due, DWORD period, ULONG flags);
    virtual HANDLE CreateMailslotA(LPCSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security);
    virtual HANDLE CreateMailslotW(LPCWSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security);
    virtual LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition);
    virtual LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition);
    virtual LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
    virtual LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
    virtual LONG RegCloseKey(HKEY key);
    virtual LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
    virtual LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
    virtual LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData);
    virtual LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData);
    virtual LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async);
    virtual DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR buffer, DWORD size);
    virtual DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR dflt, LPWSTR buffer, DWORD size);
    virtual BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);
    virtual BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value);
    virtual DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR buffer, DWORD size, LPCSTR file);
    virtual DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR dflt, LPWSTR buffer, DWORD size, LPCWSTR file);
    virtual BOOL PurgeComm(HANDLE file, DWORD flags);
    virtual BOOL SetCommMask(HANDLE file, DWORD mask);
    virtual BOOL WaitCommEvent(HANDLE file, DWORD *mask, LPOVERLAPPED overlapped);
    virtual BOOL SetCommTimeouts(HANDLE file, void *timeouts);
    virtual BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
    virtual BOOL GetCommState(HANDLE file, void *dcb);
    virtual BOOL SetCommState(HANDLE file, void *dcb);
    virtual HANDLE CreateThread(void *security, size_t stackSize, LPTHREAD_START_ROUTINE start, void *param, DWORD flags, DWORD *threadId);
    virtual HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
    virtual HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
    virtual HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile);
    virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile);
    // For a synchronous read (overlapped null), a TRUE return with read set to zero means end of
    // file, not an error; loops that read a file to its end stop on that case.
    virtual BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped);
    virtual BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED overlapped);
    // Returns the low 32 bits of the new position and, when distanceHigh is not null, writes the
    // high 32 bits back through it; because INVALID_SET_FILE_POINTER (0xFFFFFFFF) is also a valid
    // low half, a caller can tell failure apart only by GetLastError not being NO_ERROR.
    virtual DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method);
    // Worked halves: to move 5 GiB (0x140000000), pass distanceLow 0x40000000 and distanceHigh 1;
    // to step back one byte, pass distanceLow 0xFFFFFFFF and distanceHigh -1, which join to -1.
    virtual BOOL SetFilePointerEx(HANDLE file, DWORD distanceLow, LONG distanceHigh, LARGE_INTEGER *newPosition, DWORD method);
    virtual BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
    virtual BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
    virtual BOOL DeleteFileA(LPCSTR path);
    virtual BOOL DeleteFileW(LPCWSTR path);
    virtual BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
    virtual BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
    virtual DWORD GetFileAttributesA(LPCSTR path);
    virtual DWORD GetFileAttributesW(LPCWSTR path);
    virtual BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void *info);
    virtual BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *info);
    virtual BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
    virtual BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
    virtual BOOL SetEndOfFile(HANDLE file);
    virtual BOOL MoveFileA(LPCSTR from, LPCSTR to);
    virtual BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
    virtual BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
    virtual BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
    virtual BOOL GetQueuedCompletionStatus(HANDLE port, DWORD *bytes, uintptr_t *key, LPOVERLAPPED *overlapped, DWORD ms);
    // On failure this returns INVALID_HANDLE_VALUE, not null; a search handle it returns is ended
    // with FindClose rather than CloseHandle, and FindNextFileA signals the end of the listing by
    // returning FALSE with ERROR_NO_MORE_FILES.
    virtual HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
    virtual HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
    virtual BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
    virtual BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
    virtual BOOL FindClose(HANDLE search);
    virtual BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, uintptr_t key, LPOVERLAPPED overlapped);
    virtual HANDLE CreateIoCompletionPort(HANDLE file, HANDLE port, uintptr_t key, DWORD threads);
    virtual BOOL ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, void *exclude, void *reserved);
    virtual BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, void *exclude, void *reserved);
    virtual BOOL ReadDirectoryChangesW(HANDLE folder, void *buffer, DWORD size, BOOL subtree, DWORD filter, DWORD *returned, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion);
    virtual HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
    virtual void *MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
    virtual BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft);
    virtual BOOL FileTimeToSystemTime(const FILETIME *ft, SYSTEMTIME *st);
    // Compares the two times as 64-bit counts and returns -1, 0 or 1; for example, a earlier than
    // b gives -1.
    virtual LONG CompareFileTime(const FILETIME *a, const FILETIME *b);
    // The count wraps about every 49.7 days (2^32 ms), so elapsed time is taken as the unsigned
    // difference now - start, which stays right across one wrap: start 0xFFFFFF00 and now 0x100
    // give 0x200, that is 512 ms.
    virtual DWORD GetTickCount();
    virtual HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
    virtual BOOL InitializeSecurityDescriptor(void *descriptor, DWORD revision);
    virtual BOOL SetSecurityDescriptorDacl(void *descriptor, BOOL present, void *dacl, BOOL defaulted);
    // Results: WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT when ms runs out, WAIT_FAILED with the
    // reason in GetLastError, and, for a mutex, WAIT_ABANDONED when the previous owner ended
    // without calling ReleaseMutex; INFINITE as ms waits with no limit.
    virtual DWORD WaitForSingleObject(HANDLE h, DWORD ms);
    virtual BOOL ReleaseMutex(HANDLE mutex);
    virtual BOOL RegisterWaitForSingleObject(HANDLE *wait, HANDLE object, WAITORTIMERCALLBACK callback, void *context, ULONG ms, ULONG flags);
    virtual BOOL UnregisterWait(HANDLE wait);
    virtual BOOL DeletePortA(LPSTR name, HWND window, LPSTR port);
    virtual BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned);
    virtual HANDLE AddPrinterA(LPSTR name, DWORD level, BYTE *printer);
    virtual BOOL DeletePrinter(HANDLE printer);
    virtual BOOL OpenPrinterA(LPSTR name, HANDLE *printer, void *defaults);
    virtual BOOL OpenPrinterW(LPWSTR name, HANDLE *printer, void *defaults);
    virtual BOOL ClosePrinter(HANDLE printer);
    virtual BOOL AddPrinterDriverA(LPSTR name, DWORD level, BYTE *driver);
    virtual BOOL EnumPrinterDriversA(LPSTR name, LPSTR environment, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned);
    virtual BOOL DeletePrinterDriverA(LPSTR name, LPSTR environment, LPSTR driver);
    virtual BOOL AddMonitorA(LPSTR name, DWORD level, BYTE *monitor);
    virtual BOOL DeleteMonitorA(LPSTR name, LPSTR environment, LPSTR monitor);
    virtual BOOL EnumMonitorsA(LPSTR name, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned);
    virtual BOOL XcvDataW(HANDLE xcv, LPCWSTR data, BYTE *input, DWORD inSize, BYTE *output, DWORD outSize, DWORD *needed, DWORD *status);
    // Because this call is in the table too, a derived table that makes other calls fail can
    // override it as well, so that callers who read the reason through the table see a code that
    // matches.
    virtual DWORD GetLastError();
    virtual BOOL GetPrinterDriverDirectoryA(LPSTR name, LPSTR environment, DWORD level, BYTE *buffer, DWORD size, DWORD *needed);
    virtual LONG DocumentPropertiesA(HWND window, HANDLE printer, LPSTR device, void *out, void *in, DWORD mode);
    virtual LONG DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR device, void *out, void *in, DWORD mode);
    virtual HMODULE LoadLibraryA(LPCSTR name);
    virtual HMODULE LoadLibraryW(LPCWSTR name);
    virtual HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
    virtual HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
    virtual BOOL FreeLibrary(HMODULE module);
    // Only a narrow name is taken, and there is no wide form in the table; under the usual
    // contract the result is null when the module exports no such name.
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR name);
    virtual HMODULE GetModuleHandleA(LPCSTR name);
    virtual BOOL ShellExecuteExA(SHELLEXECUTEINFOA *info);
    virtual BOOL ShellExecuteExW(SHELLEXECUTEINFOW *info);
    virtual void *FindExecutableA(LPCSTR file, LPCSTR folder, LPSTR result);
    virtual void *FindExecutableW(LPCWSTR file, LPCWSTR folder, LPWSTR result);
    virtual BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, void *environment, LPCSTR currentDirectory, STARTUPINFOA *startup, PROCESS_INFORMATION *info);
    virtual BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, void *environment, LPCWSTR currentDirectory, STARTUPINFOW *startup, PROCESS_INFORMATION *info);
    virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
    virtual BOOL TerminateProcess(HANDLE process, UINT exitCode);
    virtual DWORD WaitForInputIdle(HANDLE process, DWORD ms);
    virtual HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
    // Under the usual contract, entry->dwSize must be set to sizeof(PROCESSENTRY32) before this
    // call; Process32Next then continues until it returns FALSE with ERROR_NO_MORE_FILES, and the
    // snapshot is released with CloseHandle.
    virtual BOOL Process32First(HANDLE snapshot, PROCESSENTRY32 *entry);
    virtual BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32 *entry);
    virtual void Sleep(DWORD ms);
    virtual DWORD SetNamedSecurityInfoA(LPSTR name, int type, DWORD info, void *owner, void *group, void *dacl, void *sacl);
    virtual DWORD SetNamedSecurityInfoW(LPWSTR name, int type, DWORD info, void *owner, void *group, void *dacl, void *sacl);
    virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE *token);
    virtual BOOL GetTokenInformation(HANDLE token, int infoClass, void *info, DWORD size, DWORD *needed);
    virtual HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
    virtual HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
    virtual HGLOBAL LoadResource(HMODULE module, HRSRC resource);
    virtual void *LockResource(HGLOBAL data);
    virtual BOOL FreeResource(HGLOBAL data);
    virtual int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
    virtual int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
    // src is char16_t rather than LPCWSTR; under the usual contract, srcLen -1 converts up to and
    // including the terminator, and dstLen 0 writes nothing and returns the number of bytes
    // needed, so a first call sizes dst and a second one fills it.
    virtual int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t *src, int srcLen, char *dst, int dstLen, const char *defaultChar, BOOL *usedDefault);

protected:
    // A table is never deleted through this type (the process-wide one lives
    // as long as the process).
    ~SystemCalls() = default;
};

// GetSystemCalls - the process-wide table.
SystemCalls *GetSystemCalls();
