// system_misc.cpp - machine facts, and the calls that are not provided.
#include "platform/misc/system_misc.h"

#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/security/private_files.h"
#include "platform/files/text_convert.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr DWORD kBufferOverflow = 111;  // ERROR_BUFFER_OVERFLOW

// NotProvided sets ERROR_CALL_NOT_IMPLEMENTED as the last error and returns the failure value it
// is given, so each stub below is one line. R is deduced from the argument unless written out.
// NotProvided<HANDLE>(nullptr) is needed because nullptr alone would deduce std::nullptr_t.
template <class R>
R NotProvided(R result)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return result;
}
}  // namespace

BOOL GetComputerNameA(LPSTR buffer, DWORD *size)
{
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
    // zero-terminated even if gethostname cuts it without a terminator.
    char host[256] = {};
    if (!size || gethostname(host, sizeof host - 1) != 0) {
        // A null size is an invalid parameter. A failing gethostname with a size given reports
        // ERROR_INVALID_FUNCTION.
        SetLastError(size ? ERROR_INVALID_FUNCTION : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD len = static_cast<DWORD>(std::strlen(host));
    // The buffer needs len + 1 bytes for the zero. For "host1" (5 bytes), a size of 5 fails and
    // sets *size to 6, while a size of 6 copies and sets *size to 5.
    if (!buffer || *size <= len) {
        *size = len + 1;
        SetLastError(kBufferOverflow);
        return FALSE;
    }
    std::memcpy(buffer, host, len + 1);
    *size = len;
    return TRUE;
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, DWORD *size)
{
    char host[256] = {};
    // ComputerNameDnsDomain is refused just like a value outside the enum.
    if (!size || (format != ComputerNameNetBIOS && format != ComputerNameDnsHostname &&
                  format != ComputerNameDnsFullyQualified)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (gethostname(host, sizeof host - 1) != 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    std::string name = host;
    // Both short forms cut at the first dot, so "mail.example.org" gives "mail". The fully
    // qualified form keeps whatever gethostname reported.
    if (format != ComputerNameDnsFullyQualified)
        name = name.substr(0, name.find('.'));
    if (format == ComputerNameNetBIOS) {
        // NetBIOS keeps at most 15 bytes and upper-cases ASCII letters only, so
        // "mailserver-primary" becomes "MAILSERVER-PRIM".
        name = name.substr(0, 15);
        for (char &c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    }
    // Sizes from here on count UTF-16 code units of the converted name, not bytes of the host
    // name.
    std::u16string wide = velt::platform::Utf16FromUtf8(name);
    // The same rule as GetComputerNameA applies: *size must exceed the length. The error differs,
    // ERROR_MORE_DATA here against ERROR_BUFFER_OVERFLOW there.
    if (!buffer || *size <= wide.size()) {
        *size = static_cast<DWORD>(wide.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    *size = static_cast<DWORD>(wide.size());
    return TRUE;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    // Each call creates "windows" and then "windows/system32" under the machine root with
    // MakePrivateFolder before reporting the path.
    std::string dir = velt::platform::MachineRoot() + "/windows";
    velt::platform::MakePrivateFolder(dir);
    dir += "/system32";
    velt::platform::MakePrivateFolder(dir);
    // When the buffer is short the result is the size needed with the zero. Otherwise it is the
    // length without it. For a 20-byte path, size 20 returns 21, and size 21 copies and returns
    // 20.
    if (!buffer || size <= dir.size())
        return static_cast<UINT>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}

LONG CompareFileTime(const FILETIME *a, const FILETIME *b)
{
    // The two halves join into one 64-bit count, so the high word decides first. High 1 and low 0
    // compares greater than high 0 and low 0xFFFFFFFF.
    uint64_t x = (static_cast<uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    uint64_t y = (static_cast<uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Not provided (see the header).
DWORD QueryDosDeviceW(LPCWSTR, LPWSTR, DWORD) { return NotProvided<DWORD>(0); }
DWORD QueryDosDeviceA(LPCSTR, LPSTR, DWORD) { return NotProvided<DWORD>(0); }
BOOL CreateTimerQueueTimer(HANDLE *, HANDLE, WAITORTIMERCALLBACK, void *, DWORD, DWORD, ULONG) { return NotProvided(FALSE); }
BOOL DeleteTimerQueueTimer(HANDLE, HANDLE, HANDLE) { return NotProvided(FALSE); }
BOOL RegisterWaitForSingleObject(HANDLE *, HANDLE, WAITORTIMERCALLBACK, void *, ULONG, ULONG) { return NotProvided(FALSE); }
BOOL UnregisterWait(HANDLE) { return NotProvided(FALSE); }
// The file mapping calls fail with a null pointer, so the type is given explicitly.
HANDLE CreateFileMappingA(HANDLE, LPSECURITY_ATTRIBUTES, DWORD, DWORD, DWORD, LPCSTR) { return NotProvided<HANDLE>(nullptr); }
void *MapViewOfFile(HANDLE, DWORD, DWORD, DWORD, size_t) { return NotProvided<void *>(nullptr); }
BOOL InitializeSecurityDescriptor(void *, DWORD) { return NotProvided(FALSE); }
BOOL SetSecurityDescriptorDacl(void *, BOOL, void *, BOOL) { return NotProvided(FALSE); }
// These two report failure through their result: they return 120 itself and also set it as the
// last error.
DWORD SetNamedSecurityInfoA(LPSTR, int, DWORD, void *, void *, void *, void *) { return NotProvided<DWORD>(ERROR_CALL_NOT_IMPLEMENTED); }
DWORD SetNamedSecurityInfoW(LPWSTR, int, DWORD, void *, void *, void *, void *) { return NotProvided<DWORD>(ERROR_CALL_NOT_IMPLEMENTED); }
BOOL OpenProcessToken(HANDLE, DWORD, HANDLE *) { return NotProvided(FALSE); }
BOOL GetTokenInformation(HANDLE, int, void *, DWORD, DWORD *) { return NotProvided(FALSE); }
BOOL PurgeComm(HANDLE, DWORD) { return NotProvided(FALSE); }
BOOL SetCommMask(HANDLE, DWORD) { return NotProvided(FALSE); }
BOOL WaitCommEvent(HANDLE, DWORD *, void *) { return NotProvided(FALSE); }
BOOL SetCommTimeouts(HANDLE, void *) { return NotProvided(FALSE); }
BOOL SetupComm(HANDLE, DWORD, DWORD) { return NotProvided(FALSE); }
BOOL GetCommState(HANDLE, void *) { return NotProvided(FALSE); }
BOOL SetCommState(HANDLE, void *) { return NotProvided(FALSE); }
BOOL DeletePortA(LPSTR, HWND__ *, LPSTR) { return NotProvided(FALSE); }
BOOL EnumPrintersA(DWORD, LPSTR, DWORD, BYTE *, DWORD, DWORD *, DWORD *) { return NotProvided(FALSE); }
HANDLE AddPrinterA(LPSTR, DWORD, BYTE *) { return NotProvided<HANDLE>(nullptr); }
BOOL DeletePrinter(HANDLE) { return NotProvided(FALSE); }
BOOL OpenPrinterA(LPSTR, HANDLE *, void *) { return NotProvided(FALSE); }
BOOL OpenPrinterW(LPWSTR, HANDLE *, void *) { return NotProvided(FALSE); }
BOOL ClosePrinter(HANDLE) { return NotProvided(FALSE); }
BOOL AddPrinterDriverA(LPSTR, DWORD, BYTE *) { return NotProvided(FALSE); }
BOOL EnumPrinterDriversA(LPSTR, LPSTR, DWORD, BYTE *, DWORD, DWORD *, DWORD *) { return NotProvided(FALSE); }
BOOL DeletePrinterDriverA(LPSTR, LPSTR, LPSTR) { return NotProvided(FALSE); }
BOOL AddMonitorA(LPSTR, DWORD, BYTE *) { return NotProvided(FALSE); }
BOOL DeleteMonitorA(LPSTR, LPSTR, LPSTR) { return NotProvided(FALSE); }
BOOL EnumMonitorsA(LPSTR, DWORD, BYTE *, DWORD, DWORD *, DWORD *) { return NotProvided(FALSE); }
BOOL XcvDataW(HANDLE, LPCWSTR, BYTE *, DWORD, BYTE *, DWORD, DWORD *, DWORD *) { return NotProvided(FALSE); }
BOOL GetPrinterDriverDirectoryA(LPSTR, LPSTR, DWORD, BYTE *, DWORD, DWORD *) { return NotProvided(FALSE); }
// DocumentProperties fails with a negative LONG, here -1.
LONG DocumentPropertiesA(HWND__ *, HANDLE, LPSTR, void *, void *, DWORD) { return NotProvided<LONG>(-1); }
LONG DocumentPropertiesW(HWND__ *, HANDLE, LPWSTR, void *, void *, DWORD) { return NotProvided<LONG>(-1); }

// Completion ports, folder change notifications and mailslots.
BOOL GetQueuedCompletionStatus(HANDLE, DWORD *, uintptr_t *, LPOVERLAPPED *, DWORD) { return NotProvided(FALSE); }
BOOL PostQueuedCompletionStatus(HANDLE, DWORD, uintptr_t, LPOVERLAPPED) { return NotProvided(FALSE); }
HANDLE CreateIoCompletionPort(HANDLE, HANDLE, uintptr_t, DWORD) { return NotProvided<HANDLE>(nullptr); }
BOOL ReadDirectoryChangesW(HANDLE, void *, DWORD, BOOL, DWORD, DWORD *, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE)
{
    return NotProvided(FALSE);
}
// The change notification and mailslot calls fail with INVALID_HANDLE_VALUE, not null, and R is
// deduced as HANDLE from it.
HANDLE FindFirstChangeNotificationW(LPCWSTR, BOOL, DWORD) { return NotProvided(INVALID_HANDLE_VALUE); }
BOOL FindNextChangeNotification(HANDLE) { return NotProvided(FALSE); }
BOOL FindCloseChangeNotification(HANDLE) { return NotProvided(FALSE); }
HANDLE CreateMailslotW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES) { return NotProvided(INVALID_HANDLE_VALUE); }
HANDLE CreateMailslotA(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES) { return NotProvided(INVALID_HANDLE_VALUE); }
BOOL GetMailslotInfo(HANDLE, DWORD *, DWORD *, DWORD *, DWORD *) { return NotProvided(FALSE); }
BOOL SetMailslotInfo(HANDLE, DWORD) { return NotProvided(FALSE); }
