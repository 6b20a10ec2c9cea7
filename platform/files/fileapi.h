// fileapi.h - the file layer: files, folders and searches with the
// platform's rules, over POSIX.
//
// Paths arrive in either form (wide or ANSI = UTF-8); every backslash is taken
// as a folder separator (NativePath), so paths written the Windows way in
// configuration work unchanged. Every descriptor is opened close-on-exec.
//
// Share modes. CreateFile's share mode is honoured between all openers of a
// file, in this and other processes: an open whose access another open does
// not share, or whose share mode does not allow another open's access, fails
// with ERROR_SHARING_VIOLATION (32), which is how callers see "file in use".
// The modes are kept as open-file-description read locks on a few bytes at
// the very end of the offset range (see file_share.cpp); the kernel drops
// them when the handle is closed or the process dies. DeleteFile and the
// moves check the same way that no open denies deleting. Only openers that use
// this layer take part: writers outside our code write under another name and
// rename into place. A file that may be written but not read by this user is
// opened without share bookkeeping.
//
// Searches (FindFirstFile) match the last path component as a pattern with
// the platform's wildcard rules, without regard to ASCII case: "*" any run,
// "?" one character (trailing ones may match nothing, before a dot or at the
// end), "*.*" every name, "name.*" also "name". "." and ".." are listed like
// the other entries. A component without wildcards names one entry exactly.
//
// Moves: MoveFile never replaces (RENAME_NOREPLACE; an existing target gives
// ERROR_ALREADY_EXISTS, 183); MoveFileEx replaces only with
// MOVEFILE_REPLACE_EXISTING and copies across file systems only with
// MOVEFILE_COPY_ALLOWED; MOVEFILE_WRITE_THROUGH also flushes the folders.
//
// Every call returns what the Win32 one does (FALSE, INVALID_HANDLE_VALUE,
// INVALID_FILE_ATTRIBUTES ...) and sets the thread's last error on failure.
// Files are closed with CloseHandle.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

enum : DWORD {
    GENERIC_READ = 0x80000000,
    GENERIC_WRITE = 0x40000000,
    GENERIC_EXECUTE = 0x20000000,
    GENERIC_ALL = 0x10000000,
    FILE_READ_DATA = 0x0001,
    FILE_WRITE_DATA = 0x0002,
    FILE_APPEND_DATA = 0x0004,
    FILE_READ_ATTRIBUTES = 0x0080,
    FILE_WRITE_ATTRIBUTES = 0x0100,
    DELETE = 0x00010000,
    SYNCHRONIZE = 0x00100000,

    FILE_SHARE_READ = 0x1,
    FILE_SHARE_WRITE = 0x2,
    FILE_SHARE_DELETE = 0x4,

    CREATE_NEW = 1,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    OPEN_ALWAYS = 4,
    TRUNCATE_EXISTING = 5,

    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_HIDDEN = 0x2,
    FILE_ATTRIBUTE_SYSTEM = 0x4,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_TEMPORARY = 0x100,
    INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,

    FILE_FLAG_WRITE_THROUGH = 0x80000000,
    FILE_FLAG_OVERLAPPED = 0x40000000,
    FILE_FLAG_NO_BUFFERING = 0x20000000,
    FILE_FLAG_RANDOM_ACCESS = 0x10000000,
    FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000,
    FILE_FLAG_DELETE_ON_CLOSE = 0x04000000,
    FILE_FLAG_BACKUP_SEMANTICS = 0x02000000,

    FILE_BEGIN = 0,
    FILE_CURRENT = 1,
    FILE_END = 2,
    INVALID_SET_FILE_POINTER = 0xFFFFFFFF,
    INVALID_FILE_SIZE = 0xFFFFFFFF,

    MOVEFILE_REPLACE_EXISTING = 0x1,
    MOVEFILE_COPY_ALLOWED = 0x2,
    MOVEFILE_WRITE_THROUGH = 0x8,

    COPY_FILE_FAIL_IF_EXISTS = 0x1,

    LOCKFILE_FAIL_IMMEDIATELY = 0x1,
    LOCKFILE_EXCLUSIVE_LOCK = 0x2,

    MAX_PATH = 260,
};

enum : DWORD {
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_REQUEST_ABORTED = 1235,
};

// OVERLAPPED - only the offset of LockFileEx is used; I/O is synchronous.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED *;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW *;

// WIN32_FIND_DATAA - the name in UTF-8, cut on a character boundary.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA *;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// Files. Creation time is the file's birth time where the file system keeps
// one, else its last write time.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD *sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);
// Byte-range locks between handles (ERROR_LOCK_VIOLATION, 33, on conflict).
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh, LPOVERLAPPED overlapped);

// Attributes: DIRECTORY, READONLY (no write permission for the owner),
// HIDDEN (a name beginning with a dot), else NORMAL. SetFileAttributes
// honours READONLY only.
DWORD GetFileAttributesW(LPCWSTR path);
DWORD GetFileAttributesA(LPCSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void *info);
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, void *info);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

// Searches (see above). FindClose or CloseHandle ends one.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE search);
// MatchFileNamePattern - the search's rule for one name (exposed for tests
// and for callers that filter names themselves).
bool MatchFileNamePattern(const char16_t *pattern, const char16_t *name);

// Copies, deletes and moves (see above). CopyFile keeps the last write time.
using LPPROGRESS_ROUTINE = DWORD (*)(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                     HANDLE, HANDLE, void *);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
// CopyFileExW - CopyFileW; the progress routine is not called; a set cancel
// flag gives ERROR_REQUEST_ABORTED before anything is copied.
BOOL CopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE progress, void *data, BOOL *cancel, DWORD flags);
BOOL DeleteFileW(LPCWSTR path);
BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
// ReplaceFileW - the replacement takes the replaced file's name (atomic
// rename); with a backup name the old file is kept under it first.
BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, void *exclude, void *reserved);
BOOL ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, void *exclude, void *reserved);

// Folders. CreateDirectory makes one level (ERROR_ALREADY_EXISTS when it
// exists, ERROR_PATH_NOT_FOUND when its parent does not).
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL CreateDirectoryExW(LPCWSTR templatePath, LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);

// Well-known folders; results end with no separator except GetTempPathW's,
// which ends with "/" as the system's does. Each returns the length
// written, or the size needed (with terminator) when the buffer is short.
// The temporary folder is $TMPDIR or /tmp; the Windows folder is
// "windows" under the machine root (created).
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
DWORD GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// GetTempFileNameW - "<folder>/<up to 3 prefix chars><hex>.TMP"; with
// unique 0 a free number is found and the empty file created. Returns the
// number used, 0 on failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
