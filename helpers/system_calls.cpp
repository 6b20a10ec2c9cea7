// system_calls.cpp - the forwarding operations of SystemCalls.
#include "helpers/system_calls.h"

#include "platform/core/lasterror.h"

// The first call creates the object; a function-local static is initialised only once even when
// threads race to it, so every caller gets the same pointer and the object is never deleted.
SystemCalls *GetSystemCalls()
{
    // Leaked on purpose: threads may still call through it while the process exits.
    static SystemCalls *calls = new SystemCalls;
    return calls;
}

// Like most methods below, CloseHandle passes its arguments to the Win32 function of the same name
// and returns its result untouched, so callers test success and failure with the platform's own
// values.
BOOL SystemCalls::CloseHandle(HANDLE h)
{
    // The :: qualifier is needed: inside the class an unqualified CloseHandle would name this
    // member and call itself endlessly.
    return ::CloseHandle(h);
}

// The count returned is the length written without terminator, or the size needed when the buffer
// is too small, or 0 on failure; callers tell these apart by comparing it with size.
UINT SystemCalls::GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return ::GetSystemDirectoryA(buffer, size);
}

// size is in and out: the room in characters on entry, the length written (or needed) on return.
BOOL SystemCalls::GetComputerNameA(LPSTR buffer, DWORD *size)
{
    return ::GetComputerNameA(buffer, size);
}

LRESULT SystemCalls::SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT ms, DWORD_PTR *result)
{
    return ::SendMessageTimeoutW(hwnd, msg, wParam, lParam, flags, ms, result);
}

// A null module gives the path of the process's own executable; a path longer than size is cut.
DWORD SystemCalls::GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    return ::GetModuleFileNameA(module, buffer, size);
}

DWORD SystemCalls::GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    return ::GetModuleFileNameW(module, buffer, size);
}

DWORD SystemCalls::QueryDosDeviceW(LPCWSTR device, LPWSTR target, DWORD size)
{
    return ::QueryDosDeviceW(device, target, size);
}

DWORD SystemCalls::QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size)
{
    return ::QueryDosDeviceA(device, target, size);
}

// GetLocalTime reports no failure, so there is nothing to return.
void SystemCalls::GetLocalTime(SYSTEMTIME *time)
{
    ::GetLocalTime(time);
}

BOOL SystemCalls::DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completionEvent)
{
    return ::DeleteTimerQueueTimer(queue, timer, completionEvent);
}

// The callback later runs on a pool thread with parameter; the handle written to *timer is what
// DeleteTimerQueueTimer takes.
BOOL SystemCalls::CreateTimerQueueTimer(HANDLE *timer, HANDLE queue, WAITORTIMERCALLBACK callback, void *parameter, DWORD due, DWORD period, ULONG flags)
{
    return ::CreateTimerQueueTimer(timer, queue, callback, parameter, due, period, flags);
}

HANDLE SystemCalls::CreateMailslotA(LPCSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateMailslotA(name, maxMessage, readTimeout, security);
}

HANDLE SystemCalls::CreateMailslotW(LPCWSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateMailslotW(name, maxMessage, readTimeout, security);
}

// Registry calls return their error code as the LONG result (0 for success) instead of through
// GetLastError.
LONG SystemCalls::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition)
{
    return ::RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

LONG SystemCalls::RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition)
{
    return ::RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

LONG SystemCalls::RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return ::RegOpenKeyExA(key, subKey, options, access, result);
}

LONG SystemCalls::RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return ::RegOpenKeyExW(key, subKey, options, access, result);
}

LONG SystemCalls::RegCloseKey(HKEY key)
{
    return ::RegCloseKey(key);
}

// cbData counts bytes for both the A and W forms; on return it holds the bytes written or needed.
LONG SystemCalls::RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    return ::RegQueryValueExA(key, name, reserved, type, data, cbData);
}

LONG SystemCalls::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    return ::RegQueryValueExW(key, name, reserved, type, data, cbData);
}

LONG SystemCalls::RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData)
{
    return ::RegSetValueExA(key, name, reserved, type, data, cbData);
}

LONG SystemCalls::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData)
{
    return ::RegSetValueExW(key, name, reserved, type, data, cbData);
}

// With async true the call returns at once and signals event on the next change; each notification
// needs a new call.
LONG SystemCalls::RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async)
{
    return ::RegNotifyChangeKeyValue(key, watchSubtree, filter, event, async);
}

DWORD SystemCalls::GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR buffer, DWORD size)
{
    return ::GetProfileStringA(section, key, dflt, buffer, size);
}

DWORD SystemCalls::GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR dflt, LPWSTR buffer, DWORD size)
{
    return ::GetProfileStringW(section, key, dflt, buffer, size);
}

BOOL SystemCalls::WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value)
{
    return ::WriteProfileStringA(section, key, value);
}

BOOL SystemCalls::WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value)
{
    return ::WriteProfileStringW(section, key, value);
}

DWORD SystemCalls::GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR buffer, DWORD size, LPCSTR file)
{
    return ::GetPrivateProfileStringA(section, key, dflt, buffer, size, file);
}

DWORD SystemCalls::GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR dflt, LPWSTR buffer, DWORD size, LPCWSTR file)
{
    return ::GetPrivateProfileStringW(section, key, dflt, buffer, size, file);
}

BOOL SystemCalls::PurgeComm(HANDLE file, DWORD flags)
{
    return ::PurgeComm(file, flags);
}

BOOL SystemCalls::SetCommMask(HANDLE file, DWORD mask)
{
    return ::SetCommMask(file, mask);
}

BOOL SystemCalls::WaitCommEvent(HANDLE file, DWORD *mask, LPOVERLAPPED overlapped)
{
    return ::WaitCommEvent(file, mask, overlapped);
}

BOOL SystemCalls::SetCommTimeouts(HANDLE file, void *timeouts)
{
    return ::SetCommTimeouts(file, timeouts);
}

BOOL SystemCalls::SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    return ::SetupComm(file, inQueue, outQueue);
}

BOOL SystemCalls::GetCommState(HANDLE file, void *dcb)
{
    return ::GetCommState(file, dcb);
}

BOOL SystemCalls::SetCommState(HANDLE file, void *dcb)
{
    return ::SetCommState(file, dcb);
}

HANDLE SystemCalls::CreateThread(void *security, size_t stackSize, LPTHREAD_START_ROUTINE start, void *param, DWORD flags, DWORD *threadId)
{
    return ::CreateThread(security, stackSize, start, param, flags, threadId);
}

HANDLE SystemCalls::CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return ::CreateEventA(security, manualReset, initialState, name);
}

HANDLE SystemCalls::CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return ::CreateEventW(security, manualReset, initialState, name);
}

// Failure returns INVALID_HANDLE_VALUE, not null, so a null test misses it.
HANDLE SystemCalls::CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile)
{
    return ::CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

HANDLE SystemCalls::CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile)
{
    return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

// With an overlapped structure on a handle opened for overlapped I/O, FALSE plus ERROR_IO_PENDING
// means the read is still running.
BOOL SystemCalls::ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped)
{
    return ::ReadFile(file, buffer, count, read, overlapped);
}

BOOL SystemCalls::WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED overlapped)
{
    return ::WriteFile(file, buffer, count, written, overlapped);
}

// INVALID_SET_FILE_POINTER can also be a valid low half of a position when distanceHigh is given,
// so only that value together with a nonzero GetLastError means failure.
DWORD SystemCalls::SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method)
{
    return ::SetFilePointer(file, distance, distanceHigh, method);
}

// The move distance arrives as two 32-bit halves and is joined into one 64-bit value for the Ex
// call.
BOOL SystemCalls::SetFilePointerEx(HANDLE file, DWORD distanceLow, LONG distanceHigh, LARGE_INTEGER *newPosition, DWORD method)
{
    LARGE_INTEGER distance{};
    // The high half fills bits 32-63 and the low half bits 0-31, then the bits are read as signed.
    // Example: high 1, low 0x10 gives 0x100000010 = 4294967312; high -1 (0xFFFFFFFF), low
    // 0xFFFFFFF0 gives 0xFFFFFFFFFFFFFFF0 = -16, a move backwards.
    distance.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<DWORD>(distanceHigh)) << 32) | distanceLow);
    return ::SetFilePointerEx(file, distance, newPosition, method);
}

BOOL SystemCalls::GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    return ::GetFileSizeEx(file, size);
}

// Any of the three time pointers may be null when that time is not wanted.
BOOL SystemCalls::GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    return ::GetFileTime(file, creation, lastAccess, lastWrite);
}

BOOL SystemCalls::DeleteFileA(LPCSTR path)
{
    return ::DeleteFileA(path);
}

BOOL SystemCalls::DeleteFileW(LPCWSTR path)
{
    return ::DeleteFileW(path);
}

// With failIfExists true an existing target makes the copy fail instead of being overwritten.
BOOL SystemCalls::CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists)
{
    return ::CopyFileA(from, to, failIfExists);
}

BOOL SystemCalls::CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    return ::CopyFileW(from, to, failIfExists);
}

// INVALID_FILE_ATTRIBUTES marks failure, which is how a missing path shows.
DWORD SystemCalls::GetFileAttributesA(LPCSTR path)
{
    return ::GetFileAttributesA(path);
}

DWORD SystemCalls::GetFileAttributesW(LPCWSTR path)
{
    return ::GetFileAttributesW(path);
}

BOOL SystemCalls::GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void *info)
{
    return ::GetFileAttributesExA(path, level, info);
}

BOOL SystemCalls::GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *info)
{
    return ::GetFileAttributesExW(path, level, info);
}

// An existing directory makes this fail with ERROR_ALREADY_EXISTS, which callers usually accept.
BOOL SystemCalls::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateDirectoryA(path, security);
}

BOOL SystemCalls::CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateDirectoryW(path, security);
}

// The file is cut or extended at the current file pointer, so the pointer has to be set first.
BOOL SystemCalls::SetEndOfFile(HANDLE file)
{
    return ::SetEndOfFile(file);
}

BOOL SystemCalls::MoveFileA(LPCSTR from, LPCSTR to)
{
    return ::MoveFileA(from, to);
}

BOOL SystemCalls::MoveFileW(LPCWSTR from, LPCWSTR to)
{
    return ::MoveFileW(from, to);
}

BOOL SystemCalls::MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    return ::MoveFileExA(from, to, flags);
}

BOOL SystemCalls::MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return ::MoveFileExW(from, to, flags);
}

BOOL SystemCalls::GetQueuedCompletionStatus(HANDLE port, DWORD *bytes, uintptr_t *key, LPOVERLAPPED *overlapped, DWORD ms)
{
    return ::GetQueuedCompletionStatus(port, bytes, key, overlapped, ms);
}

// A failed search returns INVALID_HANDLE_VALUE; a good handle must be closed with FindClose, not
// CloseHandle.
HANDLE SystemCalls::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    return ::FindFirstFileA(pattern, data);
}

HANDLE SystemCalls::FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    return ::FindFirstFileW(pattern, data);
}

// FALSE with ERROR_NO_MORE_FILES is the normal end of the enumeration.
BOOL SystemCalls::FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data)
{
    return ::FindNextFileA(search, data);
}

BOOL SystemCalls::FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    return ::FindNextFileW(search, data);
}

BOOL SystemCalls::FindClose(HANDLE search)
{
    return ::FindClose(search);
}

// bytes, key and overlapped reach a thread waiting in GetQueuedCompletionStatus on the same port
// unchanged, so they can carry a private message.
BOOL SystemCalls::PostQueuedCompletionStatus(HANDLE port, DWORD bytes, uintptr_t key, LPOVERLAPPED overlapped)
{
    return ::PostQueuedCompletionStatus(port, bytes, key, overlapped);
}

// INVALID_HANDLE_VALUE as file with a null port makes a new port; threads 0 lets as many threads
// run as there are processors.
HANDLE SystemCalls::CreateIoCompletionPort(HANDLE file, HANDLE port, uintptr_t key, DWORD threads)
{
    return ::CreateIoCompletionPort(file, port, key, threads);
}

BOOL SystemCalls::ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, void *exclude, void *reserved)
{
    return ::ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL SystemCalls::ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, void *exclude, void *reserved)
{
    return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL SystemCalls::ReadDirectoryChangesW(HANDLE folder, void *buffer, DWORD size, BOOL subtree, DWORD filter, DWORD *returned, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion)
{
    return ::ReadDirectoryChangesW(folder, buffer, size, subtree, filter, returned, overlapped, completion);
}

// The size is split into high and low halves like a 64-bit value; both 0 maps the file's current
// size.
HANDLE SystemCalls::CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCSTR name)
{
    return ::CreateFileMappingA(file, security, protect, sizeHigh, sizeLow, name);
}

// The offset halves must form a multiple of the system allocation granularity; bytes 0 maps from
// the offset to the end of the mapping.
void *SystemCalls::MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes)
{
    return ::MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
}

BOOL SystemCalls::SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft)
{
    return ::SystemTimeToFileTime(st, ft);
}

BOOL SystemCalls::FileTimeToSystemTime(const FILETIME *ft, SYSTEMTIME *st)
{
    return ::FileTimeToSystemTime(ft, st);
}

// The result is -1, 0 or 1 for earlier, equal or later.
LONG SystemCalls::CompareFileTime(const FILETIME *a, const FILETIME *b)
{
    return ::CompareFileTime(a, b);
}

// The count is in milliseconds and wraps to 0 after 2^32 ms, about 49.7 days; an elapsed time
// taken as unsigned now - start stays right across one wrap.
DWORD SystemCalls::GetTickCount()
{
    return ::GetTickCount();
}

// When the name already exists the existing mutex is opened, GetLastError gives
// ERROR_ALREADY_EXISTS and initialOwner has no effect.
HANDLE SystemCalls::CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name)
{
    return ::CreateMutexA(security, initialOwner, name);
}

BOOL SystemCalls::InitializeSecurityDescriptor(void *descriptor, DWORD revision)
{
    return ::InitializeSecurityDescriptor(descriptor, revision);
}

BOOL SystemCalls::SetSecurityDescriptorDacl(void *descriptor, BOOL present, void *dacl, BOOL defaulted)
{
    return ::SetSecurityDescriptorDacl(descriptor, present, dacl, defaulted);
}

// The result is WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_ABANDONED (a mutex whose owner thread ended) or
// WAIT_FAILED.
DWORD SystemCalls::WaitForSingleObject(HANDLE h, DWORD ms)
{
    return ::WaitForSingleObject(h, ms);
}

// Only the thread that owns the mutex can release it; another thread gets FALSE.
BOOL SystemCalls::ReleaseMutex(HANDLE mutex)
{
    return ::ReleaseMutex(mutex);
}

BOOL SystemCalls::RegisterWaitForSingleObject(HANDLE *wait, HANDLE object, WAITORTIMERCALLBACK callback, void *context, ULONG ms, ULONG flags)
{
    return ::RegisterWaitForSingleObject(wait, object, callback, context, ms, flags);
}

// Returns without waiting for a callback that is already running, so its context must stay valid
// until it ends.
BOOL SystemCalls::UnregisterWait(HANDLE wait)
{
    return ::UnregisterWait(wait);
}

BOOL SystemCalls::DeletePortA(LPSTR name, HWND window, LPSTR port)
{
    return ::DeletePortA(name, window, port);
}

// Enumerations are usually called twice: once with size 0 to learn *needed, then with a buffer of
// that many bytes.
BOOL SystemCalls::EnumPrintersA(DWORD flags, LPSTR name, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned)
{
    return ::EnumPrintersA(flags, name, level, buffer, size, needed, returned);
}

// The printer handle returned is closed with ClosePrinter.
HANDLE SystemCalls::AddPrinterA(LPSTR name, DWORD level, BYTE *printer)
{
    return ::AddPrinterA(name, level, printer);
}

BOOL SystemCalls::DeletePrinter(HANDLE printer)
{
    return ::DeletePrinter(printer);
}

BOOL SystemCalls::OpenPrinterA(LPSTR name, HANDLE *printer, void *defaults)
{
    return ::OpenPrinterA(name, printer, defaults);
}

BOOL SystemCalls::OpenPrinterW(LPWSTR name, HANDLE *printer, void *defaults)
{
    return ::OpenPrinterW(name, printer, defaults);
}

BOOL SystemCalls::ClosePrinter(HANDLE printer)
{
    return ::ClosePrinter(printer);
}

BOOL SystemCalls::AddPrinterDriverA(LPSTR name, DWORD level, BYTE *driver)
{
    return ::AddPrinterDriverA(name, level, driver);
}

BOOL SystemCalls::EnumPrinterDriversA(LPSTR name, LPSTR environment, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned)
{
    return ::EnumPrinterDriversA(name, environment, level, buffer, size, needed, returned);
}

BOOL SystemCalls::DeletePrinterDriverA(LPSTR name, LPSTR environment, LPSTR driver)
{
    return ::DeletePrinterDriverA(name, environment, driver);
}

BOOL SystemCalls::AddMonitorA(LPSTR name, DWORD level, BYTE *monitor)
{
    return ::AddMonitorA(name, level, monitor);
}

BOOL SystemCalls::DeleteMonitorA(LPSTR name, LPSTR environment, LPSTR monitor)
{
    return ::DeleteMonitorA(name, environment, monitor);
}

BOOL SystemCalls::EnumMonitorsA(LPSTR name, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned)
{
    return ::EnumMonitorsA(name, level, buffer, size, needed, returned);
}

// The call's BOOL tells whether the request reached the port monitor; *status holds the monitor's
// own result code.
BOOL SystemCalls::XcvDataW(HANDLE xcv, LPCWSTR data, BYTE *input, DWORD inSize, BYTE *output, DWORD outSize, DWORD *needed, DWORD *status)
{
    return ::XcvDataW(xcv, data, input, inSize, output, outSize, needed, status);
}

// The value belongs to the calling thread and any later API call may overwrite it, so read it
// right after the failing call; this method makes no other call first.
DWORD SystemCalls::GetLastError()
{
    return ::GetLastError();
}

BOOL SystemCalls::GetPrinterDriverDirectoryA(LPSTR name, LPSTR environment, DWORD level, BYTE *buffer, DWORD size, DWORD *needed)
{
    return ::GetPrinterDriverDirectoryA(name, environment, level, buffer, size, needed);
}

LONG SystemCalls::DocumentPropertiesA(HWND window, HANDLE printer, LPSTR device, void *out, void *in, DWORD mode)
{
    return ::DocumentPropertiesA(window, printer, device, out, in, mode);
}

LONG SystemCalls::DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR device, void *out, void *in, DWORD mode)
{
    return ::DocumentPropertiesW(window, printer, device, out, in, mode);
}

// Each successful load adds a reference to the module that one FreeLibrary call removes.
HMODULE SystemCalls::LoadLibraryA(LPCSTR name)
{
    return ::LoadLibraryA(name);
}

HMODULE SystemCalls::LoadLibraryW(LPCWSTR name)
{
    return ::LoadLibraryW(name);
}

HMODULE SystemCalls::LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
    return ::LoadLibraryExA(name, file, flags);
}

HMODULE SystemCalls::LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags)
{
    return ::LoadLibraryExW(name, file, flags);
}

BOOL SystemCalls::FreeLibrary(HMODULE module)
{
    return ::FreeLibrary(module);
}

// The export name is ANSI only; there is no wide form of this call.
FARPROC SystemCalls::GetProcAddress(HMODULE module, LPCSTR name)
{
    return ::GetProcAddress(module, name);
}

// Adds no reference, so the handle must not be passed to FreeLibrary.
HMODULE SystemCalls::GetModuleHandleA(LPCSTR name)
{
    return ::GetModuleHandleA(name);
}

// info->hProcess is filled only when the mask asks for it, and the caller must then close it.
BOOL SystemCalls::ShellExecuteExA(SHELLEXECUTEINFOA *info)
{
    return ::ShellExecuteExA(info);
}

BOOL SystemCalls::ShellExecuteExW(SHELLEXECUTEINFOW *info)
{
    return ::ShellExecuteExW(info);
}

// The returned handle value above 32 means success; lower values are error codes.
void *SystemCalls::FindExecutableA(LPCSTR file, LPCSTR folder, LPSTR result)
{
    return ::FindExecutableA(file, folder, result);
}

void *SystemCalls::FindExecutableW(LPCWSTR file, LPCWSTR folder, LPWSTR result)
{
    return ::FindExecutableW(file, folder, result);
}

BOOL SystemCalls::CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, void *environment, LPCSTR currentDirectory, STARTUPINFOA *startup, PROCESS_INFORMATION *info)
{
    return ::CreateProcessA(application, commandLine, processAttributes, threadAttributes, inheritHandles, flags, environment, currentDirectory, startup, info);
}

// The wide form may write into commandLine, so it must point to writable memory, not a literal.
BOOL SystemCalls::CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, void *environment, LPCWSTR currentDirectory, STARTUPINFOW *startup, PROCESS_INFORMATION *info)
{
    return ::CreateProcessW(application, commandLine, processAttributes, threadAttributes, inheritHandles, flags, environment, currentDirectory, startup, info);
}

HANDLE SystemCalls::OpenProcess(DWORD access, BOOL inherit, DWORD processId)
{
    return ::OpenProcess(access, inherit, processId);
}

BOOL SystemCalls::TerminateProcess(HANDLE process, UINT exitCode)
{
    return ::TerminateProcess(process, exitCode);
}

DWORD SystemCalls::WaitForInputIdle(HANDLE process, DWORD ms)
{
    return ::WaitForInputIdle(process, ms);
}

// Failure returns INVALID_HANDLE_VALUE; before Process32First the entry's dwSize must be set to
// sizeof(PROCESSENTRY32).
HANDLE SystemCalls::CreateToolhelp32Snapshot(DWORD flags, DWORD processId)
{
    return ::CreateToolhelp32Snapshot(flags, processId);
}

BOOL SystemCalls::Process32First(HANDLE snapshot, PROCESSENTRY32 *entry)
{
    return ::Process32First(snapshot, entry);
}

BOOL SystemCalls::Process32Next(HANDLE snapshot, PROCESSENTRY32 *entry)
{
    return ::Process32Next(snapshot, entry);
}

// A time of 0 gives the rest of the time slice to another ready thread.
void SystemCalls::Sleep(DWORD ms)
{
    ::Sleep(ms);
}

DWORD SystemCalls::SetNamedSecurityInfoA(LPSTR name, int type, DWORD info, void *owner, void *group, void *dacl, void *sacl)
{
    return ::SetNamedSecurityInfoA(name, type, info, owner, group, dacl, sacl);
}

DWORD SystemCalls::SetNamedSecurityInfoW(LPWSTR name, int type, DWORD info, void *owner, void *group, void *dacl, void *sacl)
{
    return ::SetNamedSecurityInfoW(name, type, info, owner, group, dacl, sacl);
}

BOOL SystemCalls::OpenProcessToken(HANDLE process, DWORD access, HANDLE *token)
{
    return ::OpenProcessToken(process, access, token);
}

BOOL SystemCalls::GetTokenInformation(HANDLE token, int infoClass, void *info, DWORD size, DWORD *needed)
{
    return ::GetTokenInformation(token, infoClass, info, size, needed);
}

// A resource is found first, then loaded with LoadResource and its bytes reached with
// LockResource, in that order.
HRSRC SystemCalls::FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language)
{
    return ::FindResourceExA(module, type, name, language);
}

HRSRC SystemCalls::FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    return ::FindResourceExW(module, type, name, language);
}

HGLOBAL SystemCalls::LoadResource(HMODULE module, HRSRC resource)
{
    return ::LoadResource(module, resource);
}

void *SystemCalls::LockResource(HGLOBAL data)
{
    return ::LockResource(data);
}

BOOL SystemCalls::FreeResource(HGLOBAL data)
{
    return ::FreeResource(data);
}

// Returns the characters copied without terminator, or 0 when no string has that id.
int SystemCalls::LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    return ::LoadStringA(module, id, buffer, size);
}

int SystemCalls::LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size)
{
    return ::LoadStringW(module, id, buffer, size);
}

int SystemCalls::WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t *src, int srcLen, char *dst, int dstLen, const char *defaultChar, BOOL *usedDefault)
{
    return ::WideCharToMultiByte(codePage, flags, src, srcLen, dst, dstLen, defaultChar, usedDefault);
}
