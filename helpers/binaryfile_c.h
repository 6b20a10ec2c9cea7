// binaryfile_c.h - velthlps::binaryfile_c and velthlps::binaryfilew_c, a
// file handle with open, create, read, write and seek.
//
// Open modes are one 32-bit word: the low byte selects the access (0 read,
// 1 write, 2 read and write; any other value read), bit 0x100 shares
// reading, 0x200 shares writing, 0x400 shares deleting (share modes are
// honoured across processes by the file layer; a conflict fails with error
// 32, ERROR_SHARING_VIOLATION, as the last error).
//
// Every operation reports failure by its result (false, -1), never by an
// exception, and leaves the object usable: a file that failed to open has
// the handle INVALID_HANDLE_VALUE. Reads and writes on a closed file pass the
// invalid handle to the system and fail. The thread's last error tells why.
//
// An object belongs to one thread at a time; no locks.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

namespace velthlps {

// Open-mode bits of binaryfile_c and binaryfilew_c (see above).
enum : DWORD {
    kFileModeRead = 0,
    kFileModeWrite = 1,
    kFileModeReadWrite = 2,
    kFileShareRead = 0x100,
    kFileShareWrite = 0x200,
    kFileShareDelete = 0x400,
};

class binaryfile_c {
public:
    // binaryfile_c - closed (handle INVALID_HANDLE_VALUE).
    binaryfile_c();
    // ~binaryfile_c - closes.
    virtual ~binaryfile_c();
    binaryfile_c(const binaryfile_c &) = delete;
    binaryfile_c &operator=(const binaryfile_c &) = delete;

    // openW - close any open file, open an existing one with the mode's
    // access and sharing; with append the position is then set to its end.
    // False for a null path, a failed open (a missing file) or a failed seek
    // (the file is then closed).
    virtual bool openW(const char16_t *path, bool append, DWORD mode);
    virtual bool openA(const char *path, bool append, DWORD mode);
    // createW - close, then create the file, replacing an existing one.
    virtual bool createW(const char16_t *path, DWORD mode);
    virtual bool createA(const char *path, DWORD mode);
    // openexW - createfileW with exactly these values, then the append seek.
    virtual bool openexW(const char16_t *path, bool append, DWORD access, DWORD share,
                         LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags);
    virtual bool openexA(const char *path, bool append, DWORD access, DWORD share,
                         LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags);
    // createfileW - close, then open with exactly these CreateFile values;
    // true when the handle is valid.
    virtual bool createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags);
    virtual bool createfileA(const char *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags);
    // close - close a valid handle (the handle becomes INVALID_HANDLE_VALUE);
    // false when nothing was open or the close failed.
    virtual bool close();
    // gethandle - the handle (INVALID_HANDLE_VALUE when closed).
    virtual HANDLE gethandle() const;
    // read - with an out count, the number read is stored and the result is
    // the system's; without it, reading fewer bytes than asked is a failure.
    virtual bool read(void *buffer, DWORD count, DWORD *done);
    // write - the same rule for writing.
    virtual bool write(const void *buffer, DWORD count, DWORD *done);
    // seekbegin / seekend / seekcurrent - move the position (from the start,
    // the end, the current position); true unless the system fails.
    virtual bool seekbegin(LONG position);
    virtual bool seekend(LONG offset);
    virtual bool seekcurrent(LONG offset);
    // tell - the current position, -1 on failure (64-bit: large files).
    virtual LONGLONG tell();

protected:
    HANDLE m_handle;  // owned; INVALID_HANDLE_VALUE when closed
};

// binaryfilew_c - the wide-name sibling: the same rules, wide paths only;
// its reads, writes and seeks are plain members.
class binaryfilew_c {
public:
    binaryfilew_c();
    virtual ~binaryfilew_c();
    binaryfilew_c(const binaryfilew_c &) = delete;
    binaryfilew_c &operator=(const binaryfilew_c &) = delete;

    virtual bool openW(const char16_t *path, bool append, DWORD mode);
    virtual bool createW(const char16_t *path, DWORD mode);
    virtual bool openexW(const char16_t *path, bool append, DWORD access, DWORD share,
                         LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags);
    virtual bool createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags);
    virtual bool close();

    HANDLE gethandle() const { return m_handle; }
    bool read(void *buffer, DWORD count, DWORD *done);
    bool write(const void *buffer, DWORD count, DWORD *done);
    bool seekbegin(LONG position);
    bool seekend(LONG offset);
    bool seekcurrent(LONG offset);
    LONGLONG tell();

protected:
    HANDLE m_handle;  // owned; INVALID_HANDLE_VALUE when closed
};

// CreateBinaryFile - a closed binaryfile_c on the heap (delete it), or null
// when memory runs out.
binaryfile_c *CreateBinaryFile();

}  // namespace velthlps
