// file_io.cpp - open, read, write, seek, size, times, flush and truncate of
// file handles (see fileapi.h).
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_object.h"
#include "platform/files/sync_io.h"
#include "platform/files/text_convert.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velt::platform;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE)
{
    // The security attributes and template handle are ignored; OpenFile does the open with the
    // converted path.
    return OpenFile(NativePath(path), access, share, disposition, flags);
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE)
{
    return OpenFile(NativePath(path), access, share, disposition, flags);
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *read, LPOVERLAPPED)
{
    // Zeroed first, so callers see 0 on every failure.
    if (read)
        *read = 0;
    FileRef f(file);
    if (!f)
        return FALSE;
    if (!f->canRead)
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && count)
        return Fail(ERROR_NOACCESS);
    DWORD done = 0;
    // Loops because read may return fewer bytes than asked; reads cut short by a signal are
    // retried.
    while (done < count) {
        ssize_t n = ::read(f->fd, static_cast<char *>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(Win32ErrorFromErrno(errno));
        if (n == 0)
            break;  // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (read)
        *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *written, LPOVERLAPPED)
{
    if (written)
        *written = 0;
    FileRef f(file);
    if (!f)
        return FALSE;
    if (!f->canWrite)
        return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && count)
        return Fail(ERROR_NOACCESS);
    size_t done = 0;
    // WriteAll reports its count through done, which is passed on whether or not it succeeds.
    bool ok = WriteAll(f->fd, buffer, count, &done);
    if (written)
        *written = static_cast<DWORD>(done);
    return ok ? TRUE : Fail(Win32ErrorFromErrno(errno));
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *newPosition, DWORD method)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    // FILE_BEGIN, FILE_CURRENT and FILE_END index whence, so any larger method is rejected.
    if (method > FILE_END)
        return Fail(ERROR_INVALID_PARAMETER);
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t target = distance.QuadPart;
    // The absolute target is worked out first, so a negative one is refused before the final seek:
    // at 100, moving -150 from the current position gives -50 and ERROR_NEGATIVE_SEEK.
    if (method != FILE_BEGIN) {
        off_t from = lseek(f->fd, 0, whence[method]);
        if (from < 0)
            return Fail(Win32ErrorFromErrno(errno));
        target += from;
    }
    if (target < 0)
        return Fail(ERROR_NEGATIVE_SEEK);
    off_t pos = lseek(f->fd, target, SEEK_SET);
    if (pos < 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (newPosition)
        newPosition->QuadPart = pos;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method)
{
    LARGE_INTEGER d{}, pos{};
    // With distanceHigh the two halves form one 64-bit distance; without it the LONG is
    // sign-extended, so -1 moves back one byte.
    d.QuadPart = distanceHigh ? WholeOffset(static_cast<DWORD>(distance), static_cast<DWORD>(*distanceHigh))
                              : static_cast<LONGLONG>(distance);
    if (!SetFilePointerEx(file, d, &pos, method))
        return INVALID_SET_FILE_POINTER;
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(pos.QuadPart >> 32);
    else if (pos.QuadPart > 0xFFFFFFFFLL) {
        SetLastError(ERROR_INVALID_PARAMETER);  // the result would not fit
        return INVALID_SET_FILE_POINTER;
    }
    SetLastError(ERROR_SUCCESS);  // callers tell a position of 0xFFFFFFFF by this
    return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    struct stat st {};
    if (fstat(f->fd, &st) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    // A null size pointer still checks the handle.
    if (size)
        size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD *sizeHigh)
{
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(file, &s))
        return INVALID_FILE_SIZE;
    // A 0x100000010-byte file returns 0x10 and stores 1 in *sizeHigh; without sizeHigh the high
    // half is lost.
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(s.QuadPart >> 32);
    // Cleared so callers can tell a low half of 0xFFFFFFFF from INVALID_FILE_SIZE.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(s.QuadPart);
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    FileFacts facts;
    // Facts are read through the handle's descriptor and recorded path; any null time pointer is
    // skipped.
    if (!StatPath(f->fd, f->path, facts, true))
        return Fail(Win32ErrorFromErrno(errno));
    if (creation)
        *creation = facts.creation;
    if (lastAccess)
        *lastAccess = facts.lastAccess;
    if (lastWrite)
        *lastWrite = facts.lastWrite;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    // fsync writes the file's data and metadata to storage; a failure comes back as the Win32
    // error.
    return fsync(f->fd) == 0 ? TRUE : Fail(Win32ErrorFromErrno(errno));
}

BOOL SetEndOfFile(HANDLE file)
{
    FileRef f(file);
    if (!f)
        return FALSE;
    if (!f->canWrite)
        return Fail(ERROR_ACCESS_DENIED);
    // The file ends at the current position: a longer file is cut, and a position past the end
    // makes the file grow, the gap reading as zeros.
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}
