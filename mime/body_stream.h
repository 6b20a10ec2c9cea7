// body_stream.h - where the decoded bodies of a message live.
//
// Every leaf entity keeps its decoded body in a CBodyStream, an IStream
// that holds small bodies in memory and moves a body into the message's
// spill file once it grows past kMemoryLimit or once the message's memory
// budget (kMessageBudget) is used up. The spill file (CBodyStore) is one
// temporary file per message, made in the library's temporary folder and
// unlinked at once, so it disappears when the last body of the message is
// released, also when the process dies. Each spilled body owns a segment
// of the file. So a message of any size is held in bounded memory, and a
// message with thousands of parts costs one file descriptor, not one each.
//
// CBodyStream never throws: failures are HRESULTs (the system error of a
// failed read, write or file creation, E_OUTOFMEMORY).
#pragma once

#include "platform/com/stream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// SeekFrom - the common end of an IStream Seek over a byte stream: the new
// position is base + move; a position before the start fails with
// STG_E_INVALIDFUNCTION and leaves pos alone. Sets *newPosition when given.
HRESULT SeekFrom(LONGLONG base, LARGE_INTEGER move, ULONGLONG &pos, ULARGE_INTEGER *newPosition);

class CBodyStore {
public:
    static constexpr size_t kMemoryLimit = 256 * 1024;
    static constexpr size_t kMessageBudget = 8 * 1024 * 1024;

    // CBodyStore - a store whose spill file will be made in folder.
    explicit CBodyStore(std::string folder) : folder_(std::move(folder)) {}
    ~CBodyStore();
    CBodyStore(const CBodyStore &) = delete;
    CBodyStore &operator=(const CBodyStore &) = delete;

    // CreateBody - a new empty body stream (one reference), or null when
    // out of memory.
    static IStream *CreateBody(const std::shared_ptr<CBodyStore> &store);

    // The rest is for CBodyStream.
    // TakeMemory - reserve bytes of the memory budget; false when it is spent.
    bool TakeMemory(size_t bytes);
    void GiveMemory(size_t bytes);
    // Allocate - a segment of len bytes at the end of the file; its owner
    // may grow it in place while it stays the last one. S_OK or an error.
    HRESULT Allocate(const void *owner, ULONGLONG len, ULONGLONG *offset);
    // Grow - make the segment at offset len bytes long: in place when it is
    // the last one (*offset unchanged); false when it must move.
    bool Grow(const void *owner, ULONGLONG offset, ULONGLONG len);
    // Free - the owner no longer needs its segment.
    void Free(const void *owner, ULONGLONG offset, ULONGLONG len);
    int Fd() const { return fd_; }

private:
    HRESULT Open();

    std::mutex lock_;
    std::string folder_;
    int fd_ = -1;                   // spill file, unlinked; -1 until needed
    ULONGLONG end_ = 0;             // end of the last segment
    const void *tailOwner_ = nullptr;  // body that owns the last segment
    size_t memoryUsed_ = 0;         // bytes of bodies held in memory
};

// CopyBodyTo - IStream::CopyTo of a body stream: count bytes (or up to its
// end) read from body in 64 KB pieces and written to target; the counts are
// reported on every path.
HRESULT CopyBodyTo(IStream *body, IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read,
                   ULARGE_INTEGER *written);
// StatBody - IStream::Stat of a body stream of that size.
HRESULT StatBody(STATSTG *stat, ULONGLONG size, DWORD flags);
