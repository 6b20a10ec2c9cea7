// stream_on_file_with_offset.cpp - CStreamOnFileWithOffset.
#include "helpers/stream_on_file_with_offset.h"

#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Each CopyTo round reads and writes at most this many bytes, through one buffer of this size
// allocated per call.
constexpr ULONG kCopyPiece = 65536;
// The size includes the terminating zero, so Stat's memcpy copies a terminated name of this many
// bytes.
constexpr char16_t kStatName[] = u"CStreamOnFile";

}  // namespace

// The base offset is added to STREAM_SEEK_SET moves and to SetSize; the stream has no file until
// OpenFileW, OpenFileA or AttachHandle.
CStreamOnFileWithOffset::CStreamOnFileWithOffset(DWORD baseOffset) : baseOffset_(baseOffset) {}

CStreamOnFileWithOffset::~CStreamOnFileWithOffset() { CloseFile(); }

// Enter / Leave - a clone works at its own position: the file's position
// (which the clone shares with the stream it came from) is moved there for
// one operation and put back afterwards.
HRESULT CStreamOnFileWithOffset::Enter(LARGE_INTEGER *saved)
{
    // A stream that is not a clone works at the file's own position, so Enter and Leave do nothing
    // and `saved` is never read.
    if (!ownPosition_)
        return S_OK;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // A zero FILE_CURRENT move reads the current position into `saved`; if the second call fails,
    // the file's position is still where it was.
    if (!SetFilePointerEx(file_, zero, saved, FILE_CURRENT) ||
        !SetFilePointerEx(file_, position_, nullptr, FILE_BEGIN))
        return HresultFromLastError();
    return S_OK;
}

void CStreamOnFileWithOffset::Leave(const LARGE_INTEGER &saved)
{
    if (!ownPosition_)
        return;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The position the operation left is kept as the clone's own (reading 10 bytes from file
    // offset 100 leaves position_ at 110) before the other user's position is restored; failures
    // here are not reported.
    SetFilePointerEx(file_, zero, &position_, FILE_CURRENT);
    SetFilePointerEx(file_, saved, nullptr, FILE_BEGIN);
}

HRESULT CStreamOnFileWithOffset::Read(void *buffer, ULONG count, ULONG *done)
{
    LARGE_INTEGER saved;
    HRESULT hr = Enter(&saved);
    if (FAILED(hr))
        return hr;
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with `got` 0, which CopyTo takes as the end of the
    // source.
    BOOL ok = ReadFile(file_, buffer, count, &got, nullptr);
    hr = ok ? S_OK : HresultFromLastError();
    Leave(saved);
    if (done)
        *done = got;
    return hr;
}

HRESULT CStreamOnFileWithOffset::Write(const void *buffer, ULONG count, ULONG *done)
{
    LARGE_INTEGER saved;
    HRESULT hr = Enter(&saved);
    if (FAILED(hr))
        return hr;
    DWORD put = 0;
    BOOL ok = WriteFile(file_, buffer, count, &put, nullptr);
    hr = ok ? S_OK : HresultFromLastError();
    Leave(saved);
    if (done)
        *done = put;
    return hr;
}

HRESULT CStreamOnFileWithOffset::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition)
{
    // A clone's SET and CUR moves are pure arithmetic; END needs the file's size, so it goes
    // through the file.
    if (ownPosition_ && origin != STREAM_SEEK_END) {
        // A clone's own position moves without touching the file.
        LONGLONG to;
        // With base offset 100, a SET move of 20 gives position_ 120 and reports 20.
        if (origin == STREAM_SEEK_SET)
            to = move.QuadPart + baseOffset_;
        else if (origin == STREAM_SEEK_CUR)
            to = position_.QuadPart + move.QuadPart;
        else
            return E_INVALIDARG;
        // A move before the start of the file fails and leaves position_ as it was.
        if (to < 0)
            return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
        position_.QuadPart = to;
        if (newPosition)
            newPosition->QuadPart = static_cast<ULONGLONG>(to) - baseOffset_;
        return S_OK;
    }
    LARGE_INTEGER saved;
    HRESULT hr = Enter(&saved);
    if (FAILED(hr))
        return hr;
    // For a clone, Leave copies the pointer SeekHere moved into position_.
    hr = SeekHere(move, origin, newPosition);
    Leave(saved);
    return hr;
}

HRESULT CStreamOnFileWithOffset::SeekHere(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition)
{
    DWORD method;
    switch (origin) {
    case STREAM_SEEK_SET:
        method = FILE_BEGIN;
        // Only SET is shifted by the base offset; CUR and END already move from file positions.
        move.QuadPart += baseOffset_;
        break;
    case STREAM_SEEK_CUR: method = FILE_CURRENT; break;
    case STREAM_SEEK_END: method = FILE_END; break;
    default: return E_INVALIDARG;
    }
    LARGE_INTEGER pos;
    if (!SetFilePointerEx(file_, move, &pos, method))
        return HresultFromLastError();
    if (newPosition)
        newPosition->QuadPart = static_cast<ULONGLONG>(pos.QuadPart) - baseOffset_;
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::SetSize(ULARGE_INTEGER newSize)
{
    LARGE_INTEGER saved;
    HRESULT hr = Enter(&saved);
    if (FAILED(hr))
        return hr;
    hr = SetSizeHere(newSize);
    Leave(saved);
    return hr;
}

HRESULT CStreamOnFileWithOffset::SetSizeHere(ULARGE_INTEGER newSize)
{
    /*
     * Remember the position, cut or extend the file at its new end, then put
     * the position back (or at the new end when it lay beyond).
     */
    LARGE_INTEGER zero, current, end;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(file_, zero, &current, FILE_CURRENT))
        return HresultFromLastError();
    // With base 100 and newSize 50 the file ends at offset 150.
    end.QuadPart = static_cast<LONGLONG>(newSize.QuadPart + baseOffset_);
    if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_))
        return HresultFromLastError();
    LARGE_INTEGER back;
    // A position of 200 moves to the new end, 150; a position of 120 stays.
    back.QuadPart = std::min(current.QuadPart, end.QuadPart);
    if (!SetFilePointerEx(file_, back, nullptr, FILE_BEGIN))
        return HresultFromLastError();
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::CopyTo(IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read,
                                        ULARGE_INTEGER *written)
{
    /*
     * Copy piece by piece until the count is done or the source ends. The
     * counts are reported on every path, so a caller knows how far a failed
     * copy got; a target that takes less than it is given is full.
     */
    ULONGLONG totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    if (!target) {
        hr = E_POINTER;
    } else {
        std::vector<char> piece(kCopyPiece);
        while (totalRead < count.QuadPart) {
            // A count of 100000 is read as 65536 bytes, then 34464.
            ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(kCopyPiece, count.QuadPart - totalRead));
            ULONG got = 0;
            hr = Read(piece.data(), want, &got);
            // A read of 0 bytes ends the loop with hr still S_OK: a source shorter than `count` is
            // not an error.
            if (FAILED(hr) || got == 0)
                break;
            totalRead += got;
            ULONG put = 0;
            hr = target->Write(piece.data(), got, &put);
            // Bytes the target took are counted before its result is checked, so `written`
            // includes a failed write's partial piece.
            totalWritten += put;
            if (FAILED(hr))
                break;
            if (put < got) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
        }
    }
    if (read)
        read->QuadPart = totalRead;
    if (written)
        written->QuadPart = totalWritten;
    // Any success code, such as one returned by the target's Write, is reported as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CStreamOnFileWithOffset::Commit(DWORD) { return S_OK; }

HRESULT CStreamOnFileWithOffset::Revert() { return S_OK; }

HRESULT CStreamOnFileWithOffset::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }

HRESULT CStreamOnFileWithOffset::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }

HRESULT CStreamOnFileWithOffset::Stat(STATSTG *stat, DWORD flags)
{
    if (!stat)
        return E_POINTER;
    // Zeroing leaves pwcsName null when no name is asked for or the size cannot be read.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_, &size))
        return HresultFromLastError();
    // A file no longer than the base offset gives size 0 instead of a negative size.
    stat->cbSize.QuadPart =
        size.QuadPart > baseOffset_ ? static_cast<ULONGLONG>(size.QuadPart) - baseOffset_ : 0;
    if (!(flags & STATFLAG_NONAME)) {
        // The caller frees the name with CoTaskMemFree; on E_OUTOFMEMORY cbSize is already filled
        // in.
        stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kStatName));
        if (!stat->pwcsName)
            return E_OUTOFMEMORY;
        std::memcpy(stat->pwcsName, kStatName, sizeof kStatName);
    }
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::Clone(IStream **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Both INVALID_HANDLE_VALUE and null count as no file.
    if (file_ == INVALID_HANDLE_VALUE || !file_)
        return E_UNEXPECTED;
    LARGE_INTEGER saved;
    HRESULT hr = Enter(&saved);
    if (FAILED(hr))
        return hr;
    LARGE_INTEGER zero, here;
    zero.QuadPart = 0;
    // Inside Enter, the current position is a clone's own position_, so a clone of a clone starts
    // where its parent stands.
    BOOL ok = SetFilePointerEx(file_, zero, &here, FILE_CURRENT);
    hr = ok ? S_OK : HresultFromLastError();
    Leave(saved);
    if (FAILED(hr))
        return hr;
    auto *clone = new (std::nothrow) CStreamOnFileWithOffset(baseOffset_);
    if (!clone)
        return E_OUTOFMEMORY;
    // The clone holds the handle from DuplicateHandleRef and closes it through CloseFile like any
    // stream.
    clone->file_ = DuplicateHandleRef(file_);
    // From here each of the clone's operations goes through Enter and Leave.
    clone->ownPosition_ = true;
    clone->position_ = here;
    *out = clone;
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::OpenFileW(LPCWSTR path, DWORD access, DWORD share, DWORD disposition,
                                           DWORD flags)
{
    HANDLE h = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    // When CreateFileW fails, the file already open stays open and in use.
    if (h == INVALID_HANDLE_VALUE)
        return HresultFromLastError();
    CloseFile();  // a stream opened twice does not leak its first file
    file_ = h;
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::OpenFileA(LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    HANDLE h = CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return HresultFromLastError();
    CloseFile();
    file_ = h;
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::AttachHandle(HANDLE file)
{
    // Adopting the handle already held must not close it, or the stream would keep a closed
    // handle.
    if (file != file_)
        CloseFile();
    file_ = file;
    return S_OK;
}

HRESULT CStreamOnFileWithOffset::CloseFile()
{
    if (file_ != INVALID_HANDLE_VALUE && file_) {
        CloseHandle(file_);
    }
    // INVALID_HANDLE_VALUE marks "no file", so a second CloseFile, or the destructor after one,
    // closes nothing.
    file_ = INVALID_HANDLE_VALUE;
    return S_OK;
}

HRESULT CreateStreamOnFileWithOffsetEx(DWORD baseOffset, IStreamOnFileWithOffset **out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) CStreamOnFileWithOffset(baseOffset);
    return *out ? S_OK : E_OUTOFMEMORY;
}
