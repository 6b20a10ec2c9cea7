// body_stream.cpp - bodies in memory and in the message's spill file (see
// body_stream.h).
#include "mime/body_stream.h"

#include "platform/com/object.h"
#include "platform/core/lasterror.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <random>
#include <unistd.h>

namespace {

// ErrnoResult maps an errno value to a Win32 code wrapped as an HRESULT, so failures of open,
// pread and pwrite reach stream callers as ordinary COM errors.
HRESULT ErrnoResult(int e)
{
    return HRESULT_FROM_WIN32(Win32ErrorFromErrno(e));
}

// The result Seek gives when the target lies before the start of the stream.
constexpr HRESULT STG_E_INVALIDFUNCTION_ = static_cast<HRESULT>(0x80030001);

}  // namespace

// SeekFrom adds the signed move to base; base 100 with move -30 gives 70, while move -130 fails
// and leaves pos and newPosition untouched. Targets past the end are accepted; a later Write fills
// the gap.
HRESULT SeekFrom(LONGLONG base, LARGE_INTEGER move, ULONGLONG &pos, ULARGE_INTEGER *newPosition)
{
    LONGLONG to = base + move.QuadPart;
    if (to < 0)
        return STG_E_INVALIDFUNCTION_;
    pos = static_cast<ULONGLONG>(to);
    if (newPosition)
        newPosition->QuadPart = pos;
    return S_OK;
}

namespace {

// CBodyStream - one body: bytes in mem_ until spilled, then a segment of the
// store's file.
class CBodyStream final : public ComObject<IStream> {
public:
    // Each body shares ownership of the store, so the spill file and the memory budget outlive
    // every body made from it.
    explicit CBodyStream(std::shared_ptr<CBodyStore> store) : store_(std::move(store)) {}

    // A body is also read and written as its base ISequentialStream.
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        // ISequentialStream requests get the IStream interface, whose first methods are the same
        // Read and Write.
        return ComObject::QueryInterface(riid == IID_ISequentialStream ? IID_IStream : riid, out);
    }

    HRESULT Read(void *buffer, ULONG count, ULONG *done) override
    {
        if (done)
            *done = 0;
        if (!buffer && count)
            return E_POINTER;
        // Reading at or past the end succeeds with zero bytes, which is how the end of the body is
        // reported.
        if (pos_ >= size_ || count == 0)
            return S_OK;
        // Example: size 10, position 7, count 5 gives n 3.
        ULONGLONG n = size_ - pos_;
        if (n > count)
            n = count;
        if (!spilled_) {
            std::memcpy(buffer, mem_.data() + pos_, n);
        } else {
            HRESULT hr = ReadAt(static_cast<char *>(buffer), n, offset_ + pos_);
            if (FAILED(hr))
                return hr;
        }
        pos_ += n;
        if (done)
            *done = static_cast<ULONG>(n);
        return S_OK;
    }

    HRESULT Write(const void *buffer, ULONG count, ULONG *done) override
    {
        if (done)
            *done = 0;
        if (!buffer && count)
            return E_POINTER;
        if (count == 0)
            return S_OK;
        // The position may lie past the size after a Seek. Reserve runs before any copy, so memory
        // is charged to the budget, or the body moved to the file, before bytes land.
        ULONGLONG end = pos_ + count;
        HRESULT hr = Reserve(end);
        if (FAILED(hr))
            return hr;
        if (!spilled_) {
            // The gap between the old end and a position seeked beyond it reads as zeros.
            if (pos_ > mem_.size())
                mem_.resize(pos_, '\0');
            if (end > mem_.size())
                mem_.resize(end);
            std::memcpy(mem_.data() + pos_, buffer, count);
        } else {
            hr = WriteAt(static_cast<const char *>(buffer), count, offset_ + pos_);
            if (FAILED(hr))
                return hr;
        }
        pos_ = end;
        // Overwriting inside the body keeps its size; only writing past the end grows it.
        if (end > size_)
            size_ = end;
        if (done)
            *done = count;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition) override
    {
        LONGLONG base;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(pos_); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(size_); break;
        default: return E_INVALIDARG;
        }
        return SeekFrom(base, move, pos_, newPosition);
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        ULONGLONG n = newSize.QuadPart;
        // Growing in memory zero-fills through resize. In the file the segment past size_ may
        // still hold bytes from earlier writes, so zeros are written in 4096-byte chunks: 5000 to
        // 13000 writes 4096, then 3904.
        if (n > size_) {
            HRESULT hr = Reserve(n);
            if (FAILED(hr))
                return hr;
            if (!spilled_) {
                mem_.resize(n, '\0');
            } else {
                // The segment may hold old bytes past the end: clear them.
                static const char zeros[4096] = {};
                for (ULONGLONG at = size_; at < n;) {
                    ULONGLONG k = n - at > sizeof(zeros) ? sizeof(zeros) : n - at;
                    hr = WriteAt(zeros, k, offset_ + at);
                    if (FAILED(hr))
                        return hr;
                    at += k;
                }
            }
        } else if (!spilled_) {
            store_->GiveMemory(mem_.size() - n);
            mem_.resize(n);
            mem_.shrink_to_fit();
        }
        size_ = n;
        return S_OK;
    }

    HRESULT CopyTo(IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read, ULARGE_INTEGER *written) override
    {
        return CopyBodyTo(this, target, count, read, written);
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG *stat, DWORD flags) override { return StatBody(stat, size_, flags); }
    HRESULT Clone(IStream **out) override
    {
        // Clone is not offered; the out pointer is cleared first.
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

private:
    // A spilled body gives its segment back to the store; a body in memory returns its charged
    // bytes to the shared budget.
    ~CBodyStream()
    {
        if (spilled_)
            store_->Free(this, offset_, capacity_);
        else
            store_->GiveMemory(mem_.size());
    }

    // Reserve - room for end bytes: in memory while that stays small,
    // otherwise in the spill file (moving the body there first).
    HRESULT Reserve(ULONGLONG end)
    {
        // The bytes charged for a body in memory equal mem_.size(), so only the difference is
        // taken: mem_ of 1000 bytes and end 1500 takes 500. Capacity at least doubles to keep
        // reallocations rare. An end above kMemoryLimit or an exhausted budget moves the body to
        // the file.
        if (!spilled_) {
            if (end <= mem_.size())
                return S_OK;
            size_t more = static_cast<size_t>(end - mem_.size());
            if (end <= CBodyStore::kMemoryLimit && store_->TakeMemory(more)) {
                try {
                    if (end > mem_.capacity())
                        mem_.reserve(std::max<size_t>(end, mem_.capacity() * 2));
                } catch (const std::bad_alloc &) {
                    store_->GiveMemory(more);
                    return E_OUTOFMEMORY;
                }
                return S_OK;
            }
            return Spill(end);
        }
        // A spilled body that fits its segment needs nothing. Otherwise the segment at least
        // doubles, growing in place only while this body still owns the last segment of the file.
        if (end <= capacity_)
            return S_OK;
        ULONGLONG want = std::max<ULONGLONG>(end, capacity_ * 2);
        if (store_->Grow(this, offset_, want)) {
            capacity_ = want;
            return S_OK;
        }
        // Another body took the space behind this one: move to the end.
        ULONGLONG to = 0;
        HRESULT hr = store_->Allocate(this, want, &to);
        if (FAILED(hr))
            return hr;
        char buf[0x10000];
        for (ULONGLONG at = 0; at < size_;) {
            ULONGLONG k = std::min<ULONGLONG>(sizeof(buf), size_ - at);
            hr = ReadAt(buf, k, offset_ + at);
            if (SUCCEEDED(hr))
                hr = WriteAt(buf, k, to + at);
            if (FAILED(hr)) {
                store_->Free(this, to, want);
                return hr;
            }
            at += k;
        }
        store_->Free(nullptr, offset_, capacity_);
        offset_ = to;
        capacity_ = want;
        return S_OK;
    }

    // Spill - move the bytes held in memory into a segment of the file.
    HRESULT Spill(ULONGLONG end)
    {
        // The segment holds at least twice kMemoryLimit, so a body that just spilled has room to
        // grow. spilled_ is set only after the write succeeds, leaving a failed spill intact in
        // memory; the swap releases the string's buffer, which clearing would keep.
        ULONGLONG want = std::max<ULONGLONG>(end, 2 * CBodyStore::kMemoryLimit);
        ULONGLONG at = 0;
        HRESULT hr = store_->Allocate(this, want, &at);
        if (FAILED(hr))
            return hr;
        hr = WriteAt(mem_.data(), mem_.size(), at);
        if (FAILED(hr)) {
            store_->Free(this, at, want);
            return hr;
        }
        store_->GiveMemory(mem_.size());
        std::string().swap(mem_);
        spilled_ = true;
        offset_ = at;
        capacity_ = want;
        return S_OK;
    }

    // ReadAt loops over partial reads and EINTR. A zero return means the file ends inside the
    // segment (allocated but never written), so the rest reads as zeros.
    HRESULT ReadAt(char *out, ULONGLONG len, ULONGLONG at)
    {
        while (len > 0) {
            ssize_t n = ::pread(store_->Fd(), out, len, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return ErrnoResult(errno);
            if (n == 0) {
                // Never written (a hole): reads as zeros.
                std::memset(out, 0, len);
                return S_OK;
            }
            out += n;
            at += n;
            len -= n;
        }
        return S_OK;
    }

    // WriteAt loops until every byte is written; pwrite extends the file as needed.
    HRESULT WriteAt(const char *data, ULONGLONG len, ULONGLONG at)
    {
        while (len > 0) {
            ssize_t n = ::pwrite(store_->Fd(), data, len, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return ErrnoResult(errno);
            data += n;
            at += n;
            len -= n;
        }
        return S_OK;
    }

    std::shared_ptr<CBodyStore> store_;
    std::string mem_;          // the body while it is held in memory
    bool spilled_ = false;     // the body lives in the spill file
    ULONGLONG offset_ = 0;     // its segment in the file (when spilled)
    ULONGLONG capacity_ = 0;   // length of that segment
    ULONGLONG size_ = 0;       // bytes in the body
    ULONGLONG pos_ = 0;        // stream position
};

}  // namespace

// CopyBodyTo moves up to count bytes in 64 KiB chunks, stopping at the end of the body or at the
// first failure. read and written report what moved even when a call fails, and a short write by
// the target does not stop the loop.
HRESULT CopyBodyTo(IStream *body, IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read,
                   ULARGE_INTEGER *written)
{
    if (!target)
        return E_POINTER;
    ULONGLONG left = count.QuadPart, in = 0, out = 0;
    // The chunk is taken from the heap without throwing, so a failed allocation becomes
    // E_OUTOFMEMORY.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[0x10000]);
    if (!buf)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    while (left > 0) {
        ULONG want = left > 0x10000 ? 0x10000 : static_cast<ULONG>(left);
        ULONG got = 0;
        hr = body->Read(buf.get(), want, &got);
        if (FAILED(hr) || got == 0)
            break;
        in += got;
        ULONG put = 0;
        hr = target->Write(buf.get(), got, &put);
        out += put;
        if (FAILED(hr))
            break;
        left -= got;
    }
    if (read)
        read->QuadPart = in;
    if (written)
        written->QuadPart = out;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT StatBody(STATSTG *stat, ULONGLONG size, DWORD flags)
{
    if (!stat)
        return E_POINTER;
    // The name, unless STATFLAG_NONAME is given, is copied into task memory that the caller frees
    // with CoTaskMemFree.
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size;
    if (!(flags & STATFLAG_NONAME)) {
        static const char16_t name[] = u"CStreamOnFile";
        stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(name)));
        if (!stat->pwcsName)
            return E_OUTOFMEMORY;
        std::memcpy(stat->pwcsName, name, sizeof(name));
    }
    return S_OK;
}

CBodyStore::~CBodyStore()
{
    // The spill file has no name once opened, so closing it discards its contents.
    if (fd_ >= 0)
        ::close(fd_);
}

IStream *CBodyStore::CreateBody(const std::shared_ptr<CBodyStore> &store)
{
    // Null when memory runs out; the body starts empty, in memory, at position 0.
    return new (std::nothrow) CBodyStream(store);
}

bool CBodyStore::TakeMemory(size_t bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Every body of a store draws on one budget of kMessageBudget bytes; the check and the charge
    // happen under one lock, so concurrent bodies cannot overshoot it together.
    if (memoryUsed_ + bytes > kMessageBudget)
        return false;
    memoryUsed_ += bytes;
    return true;
}

void CBodyStore::GiveMemory(size_t bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The return is clamped, so giving back more than was charged leaves the count at zero instead
    // of wrapping.
    memoryUsed_ -= bytes < memoryUsed_ ? bytes : memoryUsed_;
}

// Open - make the spill file: an anonymous file in the folder, or, where
// the file system has none, a file with a random name unlinked at once.
HRESULT CBodyStore::Open()
{
    // The file is opened once and reused. O_TMPFILE makes a nameless file; where that fails, up to
    // 16 random names are tried with O_EXCL, so no existing file is reused, and the one created is
    // unlinked at once. Errors other than EEXIST end the attempts.
    if (fd_ >= 0)
        return S_OK;
    std::string folder = folder_.empty() ? std::string(".") : folder_;
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return S_OK;
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof(name), "/mimebody-%08x%08x.tmp", rd(), rd());
        std::string path = folder + name;
        fd_ = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            ::unlink(path.c_str());
            return S_OK;
        }
        if (errno != EEXIST)
            break;
    }
    return ErrnoResult(errno);
}

// Segments are handed out one after another from end_ and never reused: with end_ 0, lengths 200
// and 300 get offsets 0 and 200. The newest segment's owner becomes the tail owner, the only one
// Grow accepts.
HRESULT CBodyStore::Allocate(const void *owner, ULONGLONG len, ULONGLONG *offset)
{
    std::lock_guard<std::mutex> hold(lock_);
    HRESULT hr = Open();
    if (FAILED(hr))
        return hr;
    *offset = end_;
    end_ += len;
    tailOwner_ = owner;
    return S_OK;
}

bool CBodyStore::Grow(const void *owner, ULONGLONG offset, ULONGLONG len)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A null owner never grows, so the moves in Reserve cannot extend a segment they are leaving.
    if (tailOwner_ != owner || owner == nullptr)
        return false;
    end_ = offset + len;
    return true;
}

// Free - the last segment gives its room back at once; any other one has
// its disk blocks released (the file keeps its length).
void CBodyStore::Free(const void *owner, ULONGLONG offset, ULONGLONG len)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (fd_ < 0)
        return;
    // Only the owner's last segment pulls end_ back and truncates the file. Any other segment has
    // its disk blocks punched out while the file keeps its length, so the offsets of later
    // segments stay valid.
    if (owner != nullptr && tailOwner_ == owner && offset + len == end_) {
        end_ = offset;
        tailOwner_ = nullptr;
        if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
            // Only disk space is at stake; the room is reused either way.
        }
        return;
    }
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(len));
}
