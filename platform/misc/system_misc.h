// system_misc.h - the remaining system calls of the call tables: machine
// facts, and the services this platform does not provide.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/files/fileapi.h"
#include "platform/kernel/handle.h"

// GetComputerNameA - the host name (cut to *size - 1 bytes: FALSE with
// ERROR_BUFFER_OVERFLOW and *size the size needed); *size the length.
BOOL GetComputerNameA(LPSTR buffer, DWORD *size);

// GetComputerNameExW - the name of the machine in one form: NetBIOS (the
// host name's first label, upper case, at most 15 characters), DNS host
// name (the first label) or fully qualified (the whole host name). *size is
// the buffer's size in characters; on success the length, with a short
// buffer FALSE, ERROR_MORE_DATA and the size needed. Other forms give
// ERROR_INVALID_PARAMETER.
enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNameDnsDomain = 2,
    ComputerNameDnsFullyQualified = 3,
};
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, DWORD *size);

// GetSystemDirectoryA - "windows/system32" under the machine root
// (created); the length, or the size needed when the buffer is short.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// CompareFileTime - -1, 0 or 1.
LONG CompareFileTime(const FILETIME *a, const FILETIME *b);

/*
 * Not provided: printers, printer drivers, ports and monitors; serial
 * ports; security descriptors, named-object security and access tokens;
 * timer queues and registered waits; file mappings; DOS device names. No
 * part of the system uses them, and they have no plain counterpart here.
 * Each fails with ERROR_CALL_NOT_IMPLEMENTED (120) and changes nothing:
 * FALSE, null, 0 or (the DWORD-result security calls) 120 itself.
 */
using WAITORTIMERCALLBACK = void (*)(void *, BYTE);
struct HWND__;

DWORD QueryDosDeviceW(LPCWSTR device, LPWSTR target, DWORD size);
DWORD QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size);
BOOL CreateTimerQueueTimer(HANDLE *timer, HANDLE queue, WAITORTIMERCALLBACK callback, void *parameter, DWORD due,
                           DWORD period, ULONG flags);
BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completionEvent);
BOOL RegisterWaitForSingleObject(HANDLE *wait, HANDLE object, WAITORTIMERCALLBACK callback, void *context, ULONG ms,
                                 ULONG flags);
BOOL UnregisterWait(HANDLE wait);
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name);
void *MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
BOOL InitializeSecurityDescriptor(void *descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(void *descriptor, BOOL present, void *dacl, BOOL defaulted);
DWORD SetNamedSecurityInfoA(LPSTR name, int type, DWORD info, void *owner, void *group, void *dacl, void *sacl);
DWORD SetNamedSecurityInfoW(LPWSTR name, int type, DWORD info, void *owner, void *group, void *dacl, void *sacl);
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE *token);
BOOL GetTokenInformation(HANDLE token, int infoClass, void *info, DWORD size, DWORD *needed);
BOOL PurgeComm(HANDLE file, DWORD flags);
BOOL SetCommMask(HANDLE file, DWORD mask);
BOOL WaitCommEvent(HANDLE file, DWORD *mask, void *overlapped);
BOOL SetCommTimeouts(HANDLE file, void *timeouts);
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
BOOL GetCommState(HANDLE file, void *dcb);
BOOL SetCommState(HANDLE file, void *dcb);
BOOL DeletePortA(LPSTR name, HWND__ *window, LPSTR port);
BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned);
HANDLE AddPrinterA(LPSTR name, DWORD level, BYTE *printer);
BOOL DeletePrinter(HANDLE printer);
BOOL OpenPrinterA(LPSTR name, HANDLE *printer, void *defaults);
BOOL OpenPrinterW(LPWSTR name, HANDLE *printer, void *defaults);
BOOL ClosePrinter(HANDLE printer);
BOOL AddPrinterDriverA(LPSTR name, DWORD level, BYTE *driver);
BOOL EnumPrinterDriversA(LPSTR name, LPSTR environment, DWORD level, BYTE *buffer, DWORD size, DWORD *needed,
                         DWORD *returned);
BOOL DeletePrinterDriverA(LPSTR name, LPSTR environment, LPSTR driver);
BOOL AddMonitorA(LPSTR name, DWORD level, BYTE *monitor);
BOOL DeleteMonitorA(LPSTR name, LPSTR environment, LPSTR monitor);
BOOL EnumMonitorsA(LPSTR name, DWORD level, BYTE *buffer, DWORD size, DWORD *needed, DWORD *returned);
BOOL XcvDataW(HANDLE xcv, LPCWSTR data, BYTE *input, DWORD inSize, BYTE *output, DWORD outSize, DWORD *needed,
              DWORD *status);
BOOL GetPrinterDriverDirectoryA(LPSTR name, LPSTR environment, DWORD level, BYTE *buffer, DWORD size, DWORD *needed);
LONG DocumentPropertiesA(HWND__ *window, HANDLE printer, LPSTR device, void *out, void *in, DWORD mode);
LONG DocumentPropertiesW(HWND__ *window, HANDLE printer, LPWSTR device, void *out, void *in, DWORD mode);

/*
 * Not provided: completion ports, folder change notifications and
 * mailslots have no use in this system and no plain POSIX counterpart.
 * Each fails with ERROR_CALL_NOT_IMPLEMENTED (120) and changes nothing.
 */
using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD, DWORD, LPOVERLAPPED);
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD *bytes, uintptr_t *key, LPOVERLAPPED *overlapped, DWORD ms);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, uintptr_t key, LPOVERLAPPED overlapped);
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE port, uintptr_t key, DWORD threads);
BOOL ReadDirectoryChangesW(HANDLE folder, void *buffer, DWORD size, BOOL subtree, DWORD filter, DWORD *returned,
                           LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE completion);
HANDLE FindFirstChangeNotificationW(LPCWSTR path, BOOL subtree, DWORD filter);
BOOL FindNextChangeNotification(HANDLE change);
BOOL FindCloseChangeNotification(HANDLE change);
HANDLE CreateMailslotW(LPCWSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security);
HANDLE CreateMailslotA(LPCSTR name, DWORD maxMessage, DWORD readTimeout, LPSECURITY_ATTRIBUTES security);
BOOL GetMailslotInfo(HANDLE slot, DWORD *maxMessage, DWORD *nextSize, DWORD *count, DWORD *readTimeout);
BOOL SetMailslotInfo(HANDLE slot, DWORD readTimeout);
