// system_layers.cpp - the default layers (forwarding to the platform) and
// the process-local provider table.
#include "helpers/system_layers.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>


// From here through SetDllDirectoryW, each method passes its arguments to the global call of the
// same name and returns that call's result as is; the :: qualifier is what stops the call from
// naming the member itself, which would recurse without end.
HANDLE CSystemIO::CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile)
{
    return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

BOOL CSystemIO::ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped)
{
    return ::ReadFile(file, buffer, count, read, overlapped);
}

BOOL CSystemIO::WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED overlapped)
{
    return ::WriteFile(file, buffer, count, written, overlapped);
}

BOOL CSystemIO::CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

DWORD CSystemIO::GetFileSize(HANDLE file, DWORD *sizeHigh)
{
    return ::GetFileSize(file, sizeHigh);
}

BOOL CSystemIO::GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    return ::GetFileSizeEx(file, size);
}

DWORD CSystemIO::SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method)
{
    return ::SetFilePointer(file, distance, distanceHigh, method);
}

BOOL CSystemIO::GetQueuedCompletionStatus(HANDLE port, DWORD *bytes, uintptr_t *key, LPOVERLAPPED *overlapped, DWORD ms)
{
    return ::GetQueuedCompletionStatus(port, bytes, key, overlapped, ms);
}

BOOL CSystemIO::PostQueuedCompletionStatus(HANDLE port, DWORD bytes, uintptr_t key, LPOVERLAPPED overlapped)
{
    return ::PostQueuedCompletionStatus(port, bytes, key, overlapped);
}

HANDLE CSystemIO::CreateIoCompletionPort(HANDLE file, HANDLE port, uintptr_t key, DWORD threads)
{
    return ::CreateIoCompletionPort(file, port, key, threads);
}

BOOL CSystemIO::FlushFileBuffers(HANDLE file)
{
    return ::FlushFileBuffers(file);
}

DWORD CSystemIO::GetFileAttributesW(LPCWSTR path)
{
    return ::GetFileAttributesW(path);
}

BOOL CSystemIO::GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *info)
{
    return ::GetFileAttributesExW(path, level, info);
}

BOOL CSystemIO::SetEndOfFile(HANDLE file)
{
    return ::SetEndOfFile(file);
}

BOOL CSystemIO::LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    return ::LockFile(file, offsetLow, offsetHigh, lengthLow, lengthHigh);
}

BOOL CSystemIO::LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    return ::LockFileEx(file, flags, reserved, lengthLow, lengthHigh, overlapped);
}

BOOL CSystemIO::UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh)
{
    return ::UnlockFile(file, offsetLow, offsetHigh, lengthLow, lengthHigh);
}

BOOL CSystemIO::UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped)
{
    return ::UnlockFileEx(file, reserved, lengthLow, lengthHigh, overlapped);
}

HANDLE CSystemIO::FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    return ::FindFirstFileW(pattern, data);
}

BOOL CSystemIO::FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    return ::FindNextFileW(search, data);
}

BOOL CSystemIO::FindClose(HANDLE search)
{
    return ::FindClose(search);
}

BOOL CSystemIO::CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    return ::CopyFileW(from, to, failIfExists);
}

BOOL CSystemIO::CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, void *data, BOOL *cancel, DWORD flags)
{
    return ::CopyFileExW(from, to, progress, data, cancel, flags);
}

BOOL CSystemIO::DeleteFileW(LPCWSTR path)
{
    return ::DeleteFileW(path);
}

UINT CSystemIO::GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    return ::GetTempFileNameW(folder, prefix, unique, tempFileName);
}

DWORD CSystemIO::GetTempPathW(DWORD size, LPWSTR buffer)
{
    return ::GetTempPathW(size, buffer);
}

BOOL CSystemIO::MoveFileW(LPCWSTR from, LPCWSTR to)
{
    return ::MoveFileW(from, to);
}

BOOL CSystemIO::MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return ::MoveFileExW(from, to, flags);
}

BOOL CSystemIO::CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateDirectoryW(path, security);
}

BOOL CSystemIO::CreateDirectoryExW(LPCWSTR templatePath, LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateDirectoryExW(templatePath, path, security);
}

DWORD CSystemIO::GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    return ::GetCurrentDirectoryW(size, buffer);
}

BOOL CSystemIO::RemoveDirectoryW(LPCWSTR path)
{
    return ::RemoveDirectoryW(path);
}

BOOL CSystemIO::SetCurrentDirectoryW(LPCWSTR path)
{
    return ::SetCurrentDirectoryW(path);
}

BOOL CSystemIO::ReadDirectoryChangesW(HANDLE folder, void *buffer, DWORD size, BOOL subtree, DWORD filter, DWORD *returned, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion)
{
    return ::ReadDirectoryChangesW(folder, buffer, size, subtree, filter, returned, overlapped, completion);
}

HANDLE CSystemIO::FindFirstChangeNotificationW(LPCWSTR path, BOOL subtree, DWORD filter)
{
    return ::FindFirstChangeNotificationW(path, subtree, filter);
}

BOOL CSystemIO::FindNextChangeNotification(HANDLE change)
{
    return ::FindNextChangeNotification(change);
}

BOOL CSystemIO::FindCloseChangeNotification(HANDLE change)
{
    return ::FindCloseChangeNotification(change);
}

BOOL CSystemIO::SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    return ::SetFileAttributesW(path, attributes);
}

DWORD CSystemIO::GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    return ::GetWindowsDirectoryW(buffer, size);
}

HANDLE CSystemIO::CreateMailslotW(LPCWSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateMailslotW(name, maxMessage, readTimeout, security);
}

BOOL CSystemIO::GetMailslotInfo(HANDLE slot, DWORD *maxMessage, DWORD *nextSize, DWORD *count, DWORD *readTimeout)
{
    return ::GetMailslotInfo(slot, maxMessage, nextSize, count, readTimeout);
}

BOOL CSystemIO::SetMailslotInfo(HANDLE slot, DWORD readTimeout)
{
    return ::SetMailslotInfo(slot, readTimeout);
}

LONG CSystemRegistry::RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access, const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition)
{
    return ::RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

LONG CSystemRegistry::RegCloseKey(HKEY key)
{
    return ::RegCloseKey(key);
}

LONG CSystemRegistry::RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return ::RegOpenKeyExW(key, subKey, options, access, result);
}

LONG CSystemRegistry::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    return ::RegQueryValueExW(key, name, reserved, type, data, cbData);
}

LONG CSystemRegistry::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD cbData)
{
    return ::RegSetValueExW(key, name, reserved, type, data, cbData);
}

LONG CSystemRegistry::RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    return ::RegDeleteKeyW(key, subKey);
}

LONG CSystemRegistry::RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved)
{
    return ::RegDeleteKeyExW(key, subKey, view, reserved);
}

LONG CSystemRegistry::RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result)
{
    return ::RegConnectRegistryW(machine, key, result);
}

LONG CSystemRegistry::RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD cbSecurityDescriptor, PFILETIME lastWriteTime)
{
    return ::RegQueryInfoKeyW(key, keyClass, cchClass, reserved, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen, cbSecurityDescriptor, lastWriteTime);
}

LONG CSystemRegistry::RegDeleteValueW(HKEY key, LPCWSTR name)
{
    return ::RegDeleteValueW(key, name);
}

DWORD CSystemDLL::GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    return ::GetModuleFileNameW(module, buffer, size);
}

HMODULE CSystemDLL::GetModuleHandleW(LPCWSTR name)
{
    return ::GetModuleHandleW(name);
}

HMODULE CSystemDLL::LoadLibraryW(LPCWSTR name)
{
    return ::LoadLibraryW(name);
}

HMODULE CSystemDLL::LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags)
{
    return ::LoadLibraryExW(name, file, flags);
}

FARPROC CSystemDLL::GetProcAddress(HMODULE module, LPCSTR name)
{
    return ::GetProcAddress(module, name);
}

BOOL CSystemDLL::FreeLibrary(HMODULE module)
{
    return ::FreeLibrary(module);
}

// The global call unloads the module and ends the calling thread without returning, so the method
// is void and nothing placed after the call would run.
void CSystemDLL::FreeLibraryAndExitThread(HMODULE module, DWORD exitCode)
{
    ::FreeLibraryAndExitThread(module, exitCode);
}

BOOL CSystemDLL::SetDllDirectoryW(LPCWSTR path)
{
    return ::SetDllDirectoryW(path);
}
// The low half is already unsigned, and the high half is cast to DWORD before the shift, so no
// sign bits spill into the result and no negative value is shifted. For example, high 1 and low
// 0x40000000 give 0x140000000 (5368709120); high -1 becomes 0xFFFFFFFF, is shifted to
// 0xFFFFFFFF00000000, and ORed with low 0xFFFFFFFF gives all ones, which is -1 as LONGLONG.
BOOL CSystemIO::SetFilePointerEx(HANDLE file, DWORD distanceLow, LONG distanceHigh, LARGE_INTEGER *newPosition,
                                 DWORD method)
{
    LARGE_INTEGER distance{};
    distance.QuadPart =
        static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<DWORD>(distanceHigh)) << 32) | distanceLow);
    return ::SetFilePointerEx(file, distance, newPosition, method);
}

namespace {

/*
 * TempBuffer - the temporary wide buffer the registry and module wrappers
 * hand the system: in place for up to 1023 characters, from the heap for
 * more; its content is copied back bounded by the caller's size.
 */
class TempBuffer {
public:
    // Requests of up to 1023 characters use local_, and requests of 1024 or more size heap_ to
    // exactly chars; the first character is zeroed so that, if the system writes nothing, the copy
    // back gives an empty string.
    explicit TempBuffer(size_t chars)
    {
        if (chars > kLocal)
            heap_.resize(chars);
        p_ = chars > kLocal ? heap_.data() : local_.data();
        size_ = chars;
        if (size_)
            p_[0] = 0;
    }
    // A zero-sized buffer comes back as null, so the system sees the same "no buffer" the caller
    // asked for.
    WCHAR *get() { return size_ ? p_ : nullptr; }
    // Copies min(chars, size_) characters as they stand and adds no terminator; a null target or a
    // zero size on either side copies nothing.
    void CopyTo(WCHAR *target, size_t chars) const
    {
        if (target && chars && size_)
            std::memcpy(target, p_, std::min(chars, size_) * sizeof(WCHAR));
    }

private:
    static constexpr size_t kLocal = 1023;
    std::array<WCHAR, kLocal> local_{};
    std::vector<WCHAR> heap_;
    // Points at local_ or at heap_'s storage, chosen once in the constructor; heap_ is never
    // resized afterwards, so the pointer stays valid.
    WCHAR *p_;
    size_t size_;
};

}  // namespace

// cbData counts bytes, so it is divided into characters: with a two-byte WCHAR, 20 bytes give 10
// characters, and an odd 21 also gives 10. A null data or a non-positive size gives 0 characters
// and passes no buffer. cbData itself goes to the system, so the size it reports lands in the
// caller's variable; the caller's buffer is written only on success.
LONG CSystemRegistry::RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, PLONG cbData)
{
    size_t chars = data && cbData && *cbData > 0 ? static_cast<size_t>(*cbData) / sizeof(WCHAR) : 0;
    TempBuffer t(chars);
    LONG e = ::RegQueryValueW(key, subKey, data ? t.get() : nullptr, cbData);
    if (e == ERROR_SUCCESS)
        t.CopyTo(data, chars);
    return e;
}

// cchName already counts characters, so it is used without division; only the name goes through
// the temporary buffer, while keyClass and its count go to the system directly.
LONG CSystemRegistry::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                                    LPWSTR keyClass, LPDWORD cchClass, PFILETIME lastWriteTime)
{
    size_t chars = name && cchName ? *cchName : 0;
    TempBuffer t(chars);
    LONG e = ::RegEnumKeyExW(key, index, name ? t.get() : nullptr, cchName, reserved, keyClass, cchClass,
                             lastWriteTime);
    if (e == ERROR_SUCCESS)
        t.CopyTo(name, chars);
    return e;
}

// Unlike RegEnumKeyExW, the name is copied back on ERROR_MORE_DATA as well as on success; data and
// cbData go to the system directly.
LONG CSystemRegistry::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                                    LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    size_t chars = name && cchName ? *cchName : 0;
    TempBuffer t(chars);
    LONG e = ::RegEnumValueW(key, index, name ? t.get() : nullptr, cchName, reserved, type, data, cbData);
    if (e == ERROR_SUCCESS || e == ERROR_MORE_DATA)
        t.CopyTo(name, chars);
    return e;
}

// n < size is taken as the case where the path fit; for example, size 260 and n 12 copy back all
// 260 characters of the temporary buffer. A null buffer gives a zero-sized temporary buffer, so
// nothing is passed and nothing is copied.
DWORD CSystemDLL::GetDllDirectoryW(DWORD size, LPWSTR buffer)
{
    TempBuffer t(buffer ? size : 0);
    DWORD n = ::GetDllDirectoryW(size, buffer ? t.get() : nullptr);
    if (n < size)
        t.CopyTo(buffer, size);
    return n;
}

namespace velt::subsystemprovider {

namespace {
// These have static storage, so every slot starts out null, and each lookup then falls back to the
// default layer until setslot fills the slot.
std::array<std::atomic<void *>, kSlotCount> g_slots{};
}

// Always true, so InForce always goes on to read the slot.
bool openmapping() { return true; }

// An index below zero or at kSlotCount or beyond yields null, which sends the caller to its
// fallback; the acquire load pairs with setslot's release store, so an object that was fully built
// before it was published is seen fully built.
void *getslot(int index)
{
    if (index < 0 || index >= kSlotCount)
        return nullptr;
    return g_slots[static_cast<size_t>(index)].load(std::memory_order_acquire);
}

// An out-of-range index is ignored without any report; storing null empties the slot and brings
// back the default layer.
void setslot(int index, void *p)
{
    if (index >= 0 && index < kSlotCount)
        g_slots[static_cast<size_t>(index)].store(p, std::memory_order_release);
}

}  // namespace velt::subsystemprovider

namespace velthlps {

namespace {
// The defaults hold no state: one instance each serves every thread.
CSystemIO g_io;
CSystemRegistry g_registry;
CSystemDLL g_dll;

// The slot's void pointer is turned back with static_cast, so whatever is stored must have been
// converted to exactly T (for example ISystemIO*) before setslot; a pointer of another type in the
// hierarchy would be read with the wrong address.
template <class T>
T *InForce(int slot, T *fallback)
{
    void *p = velt::subsystemprovider::openmapping() ? velt::subsystemprovider::getslot(slot) : nullptr;
    return p ? static_cast<T *>(p) : fallback;
}
}  // namespace

// The slot is read on every call, so a provider installed or removed later takes effect at the
// next call; a caller that keeps the returned pointer does not see that change.
ISystemIO *CurrentSystemIO() { return InForce<ISystemIO>(velt::subsystemprovider::kSlotSystemIO, &g_io); }
ISystemRegistry *CurrentSystemRegistry()
{
    return InForce<ISystemRegistry>(velt::subsystemprovider::kSlotSystemRegistry, &g_registry);
}
ISystemDLL *CurrentSystemDLL() { return InForce<ISystemDLL>(velt::subsystemprovider::kSlotSystemDLL, &g_dll); }

}  // namespace velthlps
