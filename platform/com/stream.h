// stream.h - ISequentialStream, IStream and STATSTG: byte streams.
//
// Read/Write move at most the given count and report what was moved through
// the optional out count; S_OK on success (a Read at the end moves 0 bytes
// and still succeeds). Seek origins are STREAM_SEEK_SET/CUR/END (0, 1, 2).
// Stat fills a STATSTG; its name, when asked for, is allocated with
// CoTaskMemAlloc and the caller frees it with CoTaskMemFree.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

#include <cstddef>

// CoTaskMemAlloc / CoTaskMemFree - the allocator of memory that crosses an
// interface (null when out of memory; free accepts null).
void *CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void *p);

enum : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

enum : DWORD {
    STGTY_STORAGE = 1,
    STGTY_STREAM = 2,
};

enum : DWORD {
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME = 1,
};

struct STATSTG {
    LPOLESTR pwcsName;      // CoTaskMemAlloc'ed, or null with STATFLAG_NONAME
    DWORD type;             // STGTY_*
    ULARGE_INTEGER cbSize;  // bytes in the stream
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : IUnknown {
    static constexpr IID iid{0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};

    virtual HRESULT Read(void *buffer, ULONG count, ULONG *done) = 0;
    virtual HRESULT Write(const void *buffer, ULONG count, ULONG *done) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    static constexpr IID iid{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read,
                           ULARGE_INTEGER *written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG *stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream **out) = 0;

protected:
    ~IStream() = default;
};

inline constexpr IID IID_IStream = IStream::iid;
inline constexpr IID IID_ISequentialStream = ISequentialStream::iid;
