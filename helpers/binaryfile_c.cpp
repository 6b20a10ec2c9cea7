// binaryfile_c.cpp - velthlps::binaryfile_c and velthlps::binaryfilew_c.
//
// Both classes share the free functions below. Every open and create goes
// through the virtual createfileW (so a derived class sees each one), and
// the ANSI operations convert the path to wide text and call the wide ones.

#include "helpers/binaryfile_c.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"

#include <new>

namespace velthlps {

namespace {

// accessofmode / shareofmode - the CreateFile values of an open mode.
DWORD accessofmode(DWORD mode)
{
    // Only the low byte selects access, so 0x301 gives GENERIC_WRITE, while 0x103 (not 0, 1 or 2)
    // falls to GENERIC_READ.
    switch (mode & 0xFF) {
    case kFileModeWrite:
        return GENERIC_WRITE;
    case kFileModeReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

DWORD shareofmode(DWORD mode)
{
    // Each share bit maps on its own; for example 0x500 gives FILE_SHARE_READ | FILE_SHARE_DELETE,
    // and 0 shares nothing.
    DWORD share = 0;
    if (mode & kFileShareRead)
        share |= FILE_SHARE_READ;
    if (mode & kFileShareWrite)
        share |= FILE_SHARE_WRITE;
    if (mode & kFileShareDelete)
        share |= FILE_SHARE_DELETE;
    return share;
}

// closehandle - close a valid handle and mark it closed.
bool closehandle(HANDLE &handle)
{
    // An already closed handle is not passed to the system; the result is false.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BOOL ok = layer::CloseHandle(handle);
    // The handle is marked closed even when CloseHandle fails, so a later close or the destructor
    // never closes it twice.
    handle = INVALID_HANDLE_VALUE;
    return ok != FALSE;
}

// createfile - close, then open with exactly these values.
bool createfile(HANDLE &handle, const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                DWORD disposition, DWORD flags)
{
    // Any open file is closed before the path is checked, so a failed or null-path call always
    // leaves the object closed.
    closehandle(handle);
    if (!path) {
        // The last error is set here because no system call runs that would set it for a null
        // path.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // On failure the handle holds INVALID_HANDLE_VALUE, which is what the result test relies on.
    handle = layer::CreateFileW(path, access, share, security, disposition, flags);
    return handle != INVALID_HANDLE_VALUE;
}

// seek - move the position; the new one into *position when asked.
bool seek(HANDLE handle, LONGLONG distance, DWORD method, LONGLONG *position = nullptr)
{
    LARGE_INTEGER d{}, at{};
    d.QuadPart = distance;
    // SetFilePointerEx writes the new absolute position into `at`; callers get it only through
    // `position`.
    if (!layer::SetFilePointerEx(handle, d, &at, method))
        return false;
    if (position)
        *position = at.QuadPart;
    return true;
}

// appendseek - after an open with the append flag: to the end, or close
// the file again when that fails.
bool appendseek(HANDLE &handle, bool append)
{
    // Without append the position stays at 0, where the open left it.
    if (!append)
        return true;
    if (seek(handle, 0, FILE_END))
        return true;
    // The seek's error is saved and restored around the close, since closing may overwrite the
    // thread's last error.
    DWORD err = GetLastError();
    closehandle(handle);
    SetLastError(err);
    return false;
}

// transfer - read or write; without an out count a short transfer fails.
bool readfile(HANDLE handle, void *buffer, DWORD count, DWORD *done)
{
    // With an out count a short read still succeeds (for example 0 bytes at the end of the file);
    // without one, asking for 100 bytes and getting 40 is false with ERROR_HANDLE_EOF.
    DWORD n = 0;
    BOOL ok = layer::ReadFile(handle, buffer, count, &n);
    if (done) {
        *done = n;
        return ok != FALSE;
    }
    if (ok && n < count)
        SetLastError(ERROR_HANDLE_EOF);
    return ok && n == count;
}

// The same rule as readfile; a short write without an out count reports ERROR_DISK_FULL.
bool writefile(HANDLE handle, const void *buffer, DWORD count, DWORD *done)
{
    DWORD n = 0;
    BOOL ok = layer::WriteFile(handle, buffer, count, &n);
    if (done) {
        *done = n;
        return ok != FALSE;
    }
    if (ok && n < count)
        SetLastError(ERROR_DISK_FULL);
    return ok && n == count;
}

LONGLONG tellfile(HANDLE handle)
{
    // A zero move from the current position reports the position itself; -1 stands for failure
    // because no real position is negative.
    LONGLONG at = -1;
    return seek(handle, 0, FILE_CURRENT, &at) ? at : -1;
}

// ANSI paths are taken as UTF-8 and converted to UTF-16 before any wide call.
std::u16string widepath(const char *path) { return velt::platform::Utf16FromUtf8(path); }

}  // namespace

// --- binaryfile_c ---

binaryfile_c::binaryfile_c() : m_handle(INVALID_HANDLE_VALUE) {}

// The destructor closes through the free function, not the virtual close, since overrides are not
// reached from a base destructor.
binaryfile_c::~binaryfile_c() { closehandle(m_handle); }

// OPEN_EXISTING makes a missing file a failure rather than creating it.
bool binaryfile_c::openW(const char16_t *path, bool append, DWORD mode)
{
    return openexW(path, append, accessofmode(mode), shareofmode(mode), nullptr, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL);
}

bool binaryfile_c::openA(const char *path, bool append, DWORD mode)
{
    // A null path is forwarded so that createfile closes the file and sets
    // ERROR_INVALID_PARAMETER, the same as the wide call.
    if (!path)
        return openW(nullptr, append, mode);
    return openW(widepath(path).c_str(), append, mode);
}

bool binaryfile_c::createW(const char16_t *path, DWORD mode)
{
    // CREATE_ALWAYS truncates an existing file to zero length, and createW never seeks.
    return createfileW(path, accessofmode(mode), shareofmode(mode), nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

bool binaryfile_c::createA(const char *path, DWORD mode)
{
    if (!path)
        return createW(nullptr, mode);
    return createW(widepath(path).c_str(), mode);
}

bool binaryfile_c::openexW(const char16_t *path, bool append, DWORD access, DWORD share,
                           LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags)
{
    // The open goes through the virtual createfileW, so a derived class that overrides it sees
    // every open and create.
    return createfileW(path, access, share, security, disposition, flags) && appendseek(m_handle, append);
}

bool binaryfile_c::openexA(const char *path, bool append, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags)
{
    if (!path)
        return openexW(nullptr, append, access, share, security, disposition, flags);
    return openexW(widepath(path).c_str(), append, access, share, security, disposition, flags);
}

bool binaryfile_c::createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags)
{
    // The handle member is passed by reference, so createfile closes and replaces the object's own
    // handle.
    return createfile(m_handle, path, access, share, security, disposition, flags);
}

bool binaryfile_c::createfileA(const char *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags)
{
    if (!path)
        return createfileW(nullptr, access, share, security, disposition, flags);
    return createfileW(widepath(path).c_str(), access, share, security, disposition, flags);
}

// Closing twice gives true then false, because the first close marks the handle invalid.
bool binaryfile_c::close() { return closehandle(m_handle); }

HANDLE binaryfile_c::gethandle() const { return m_handle; }

// Reads use the current position and advance it by the bytes read.
bool binaryfile_c::read(void *buffer, DWORD count, DWORD *done) { return readfile(m_handle, buffer, count, done); }

bool binaryfile_c::write(const void *buffer, DWORD count, DWORD *done)
{
    return writefile(m_handle, buffer, count, done);
}

// The 32-bit offset is widened to 64 bits with its sign, so seekend(-4) moves to four bytes before
// the end.
bool binaryfile_c::seekbegin(LONG position) { return seek(m_handle, position, FILE_BEGIN); }
bool binaryfile_c::seekend(LONG offset) { return seek(m_handle, offset, FILE_END); }
bool binaryfile_c::seekcurrent(LONG offset) { return seek(m_handle, offset, FILE_CURRENT); }
// The position is 64-bit, so files beyond 2 GB report correctly even though the seek offsets are
// 32-bit.
LONGLONG binaryfile_c::tell() { return tellfile(m_handle); }

// The nothrow new gives null instead of throwing when memory runs out.
binaryfile_c *CreateBinaryFile() { return new (std::nothrow) binaryfile_c; }

// --- binaryfilew_c ---

binaryfilew_c::binaryfilew_c() : m_handle(INVALID_HANDLE_VALUE) {}

// The same rules as binaryfile_c: the destructor closes through the free function.
binaryfilew_c::~binaryfilew_c() { closehandle(m_handle); }

bool binaryfilew_c::openW(const char16_t *path, bool append, DWORD mode)
{
    return openexW(path, append, accessofmode(mode), shareofmode(mode), nullptr, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL);
}

bool binaryfilew_c::createW(const char16_t *path, DWORD mode)
{
    return createfileW(path, accessofmode(mode), shareofmode(mode), nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

bool binaryfilew_c::openexW(const char16_t *path, bool append, DWORD access, DWORD share,
                            LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags)
{
    // binaryfilew_c has its own virtual createfileW, so an override in its derived classes sees
    // each open.
    return createfileW(path, access, share, security, disposition, flags) && appendseek(m_handle, append);
}

bool binaryfilew_c::createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags)
{
    return createfile(m_handle, path, access, share, security, disposition, flags);
}

bool binaryfilew_c::close() { return closehandle(m_handle); }

bool binaryfilew_c::read(void *buffer, DWORD count, DWORD *done) { return readfile(m_handle, buffer, count, done); }

bool binaryfilew_c::write(const void *buffer, DWORD count, DWORD *done)
{
    return writefile(m_handle, buffer, count, done);
}

bool binaryfilew_c::seekbegin(LONG position) { return seek(m_handle, position, FILE_BEGIN); }
bool binaryfilew_c::seekend(LONG offset) { return seek(m_handle, offset, FILE_END); }
bool binaryfilew_c::seekcurrent(LONG offset) { return seek(m_handle, offset, FILE_CURRENT); }
// The wide sibling shares tellfile, so its result is -1 on failure as well.
LONGLONG binaryfilew_c::tell() { return tellfile(m_handle); }

}  // namespace velthlps
