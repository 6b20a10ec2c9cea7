// stream_on_file_with_offset.h - an IStream over a file whose stream
// position 0 lies at a base offset in the file.
//
// The MIME library and the message objects load and save mail through it.
// Every operation returns an HRESULT; system failures are
// HRESULT_FROM_WIN32 of the last error. Read and Write are one system call
// each at the file's current position. CopyTo copies in pieces of 64 KB,
// reports what it read and wrote, and fails with STG_E_MEDIUMFULL when the
// target takes fewer bytes than it was given. Commit, Revert and
// UnlockRegion succeed and do nothing; LockRegion is E_NOTIMPL. Clone gives
// a second stream (reference-counted, count 1) over the same open file, at
// the same position but with a position of its own; the file stays open
// while either stream has it.
//
// Ownership: the object is reference-counted (AddRef/Release are atomic,
// the last Release deletes it) or lives on the stack. It owns its file
// handle: CloseFile, a new open and the destructor close it.
// Threads: one user at a time, apart from AddRef/Release; a stream and its
// clones move one file position between them, so they count as one user.
#pragma once

#include "platform/com/object.h"
#include "platform/com/stream.h"
#include "platform/kernel/handle.h"

struct IStreamOnFileWithOffset : IStream {
    // OpenFileW / OpenFileA - CreateFile with these values (no security
    // attributes); the stream then works on the new handle.
    virtual HRESULT OpenFileW(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
    virtual HRESULT OpenFileA(LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
    // AttachHandle - adopt an open handle (closed by CloseFile and the
    // destructor).
    virtual HRESULT AttachHandle(HANDLE file) = 0;
    // CloseFile - close the handle when there is one.
    virtual HRESULT CloseFile() = 0;
    virtual ~IStreamOnFileWithOffset() = default;
};

// QueryInterface answers IUnknown and IStream (the identifier
// IStreamOnFileWithOffset inherits, having none of its own).
class CStreamOnFileWithOffset : public ComObject<IStreamOnFileWithOffset> {
public:
    explicit CStreamOnFileWithOffset(DWORD baseOffset = 0);
    ~CStreamOnFileWithOffset() override;
    CStreamOnFileWithOffset(const CStreamOnFileWithOffset &) = delete;
    CStreamOnFileWithOffset &operator=(const CStreamOnFileWithOffset &) = delete;

    HRESULT Read(void *buffer, ULONG count, ULONG *done) override;
    HRESULT Write(const void *buffer, ULONG count, ULONG *done) override;
    // Seek - origin STREAM_SEEK_SET goes to base offset + move, CUR and END
    // move by `move`; the new position is reported relative to the base
    // offset. E_INVALIDARG for another origin (the position stays).
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition) override;
    // SetSize - the file ends at base offset + newSize; the position stays,
    // or moves to the new end when it lay beyond it.
    HRESULT SetSize(ULARGE_INTEGER newSize) override;
    HRESULT CopyTo(IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read, ULARGE_INTEGER *written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
    // Stat - type STGTY_STREAM, the size less the base offset, and the name
    // "CStreamOnFile" (CoTaskMemAlloc) unless STATFLAG_NONAME.
    HRESULT Stat(STATSTG *stat, DWORD flags) override;
    HRESULT Clone(IStream **out) override;

    HRESULT OpenFileW(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
    HRESULT OpenFileA(LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
    HRESULT AttachHandle(HANDLE file) override;
    HRESULT CloseFile() override;

private:
    HRESULT Enter(LARGE_INTEGER *saved);
    void Leave(const LARGE_INTEGER &saved);
    HRESULT SeekHere(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition);
    HRESULT SetSizeHere(ULARGE_INTEGER newSize);

    HANDLE file_ = INVALID_HANDLE_VALUE;
    const DWORD baseOffset_;
    bool ownPosition_ = false;   // a clone: position_ is its own position
    LARGE_INTEGER position_{};   // (file offset, base offset included)
};

// CreateStreamOnFileWithOffsetEx - a new stream (count 1, no file) with the
// base offset in *out. E_POINTER for a null out; E_OUTOFMEMORY (and *out
// null) when it cannot be allocated.
HRESULT CreateStreamOnFileWithOffsetEx(DWORD baseOffset, IStreamOnFileWithOffset **out);
