// source_body.cpp - bodies decoded from the message source on demand (see
// source_body.h).
#include "mime/source_body.h"

#include "mime/body_stream.h"
#include "mime/exceptions.h"
#include "mime/lazy_writer.h"
#include "mime/stream_reader.h"
#include "platform/com/object.h"

#include <cstring>
#include <new>
#include <string>

using Encoding = CMimeEntity::TransferEncoding;

// QP, Base64 and UU each get their own decoder; every other encoding, Plain and Binary included,
// gets the base decoder, which receives the same writer.
std::unique_ptr<CBaseDecoder> NewDecoder(Encoding encoding, std::unique_ptr<CLazyWriter> writer)
{
    switch (encoding) {
    case Encoding::QP: return std::make_unique<CQDecoder>(std::move(writer));
    case Encoding::Base64: return std::make_unique<CBase64Decoder>(std::move(writer));
    case Encoding::UU: return std::make_unique<CUUDecoder>(std::move(writer));
    default: return std::make_unique<CBaseDecoder>(std::move(writer));
    }
}

namespace {

// In line mode a step stops once the lines fed, each counted with 2 bytes for its break, reach
// this many bytes, so one step can pass it by up to one line; Base64 and binary steps take one
// reader block instead.
constexpr size_t kStep = 0x10000;  // source bytes decoded per step

class CSourceBody final : public ComObject<IStream> {
public:
    CSourceBody(const SourceRange &range, std::shared_ptr<CBodyStore> store) : range_(range), store_(std::move(store))
    {
    }

    // A body is also read and written as its base ISequentialStream.
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        // Callers asking for ISequentialStream are handed the IStream interface, which derives
        // from it, so the base lookup only has to know IStream.
        return ComObject::QueryInterface(riid == IID_ISequentialStream ? IID_IStream : riid, out);
    }

    HRESULT Read(void *buffer, ULONG count, ULONG *done) override
    {
        // Once a write has materialised the body, every call goes to the copy and the decoding
        // state below is no longer used.
        if (copy_)
            return copy_->Read(buffer, count, done);
        if (done)
            *done = 0;
        if (!buffer && count)
            return E_POINTER;
        return HresultOf([&] {
            char *to = static_cast<char *>(buffer);
            ULONG got = 0;
            // Reach makes pos_ fall inside the window out_, which starts at decoded offset outAt_;
            // for example outAt_ 65536, out_ of 1000 bytes and pos_ 65600 give at 64 and at most
            // 936 bytes from this window.
            while (got < count && Reach(pos_)) {
                size_t at = static_cast<size_t>(pos_ - outAt_);
                size_t n = std::min<size_t>(out_.size() - at, count - got);
                std::memcpy(to + got, out_.data() + at, n);
                got += static_cast<ULONG>(n);
                pos_ += n;
            }
            if (done)
                *done = got;
        });
    }

    HRESULT Write(const void *buffer, ULONG count, ULONG *done) override
    {
        // The decoded form cannot be written in place, so the body is first copied into the store
        // and the write goes to that copy.
        HRESULT hr = Materialise();
        return FAILED(hr) ? hr : copy_->Write(buffer, count, done);
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition) override
    {
        if (copy_)
            return copy_->Seek(move, origin, newPosition);
        // Seeking only moves pos_; a backward seek decodes nothing now, but the next Reach
        // restarts from the range's start.
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(pos_); break;
        // The end is known only after the whole range has been decoded once, which Size does and
        // then caches.
        case STREAM_SEEK_END: {
            ULONGLONG size = 0;
            HRESULT hr = Size(&size);
            if (FAILED(hr))
                return hr;
            base = static_cast<LONGLONG>(size);
            break;
        }
        default: return E_INVALIDARG;
        }
        return SeekFrom(base, move, pos_, newPosition);
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        HRESULT hr = Materialise();
        return FAILED(hr) ? hr : copy_->SetSize(newSize);
    }

    HRESULT CopyTo(IStream *target, ULARGE_INTEGER count, ULARGE_INTEGER *read, ULARGE_INTEGER *written) override
    {
        if (copy_)
            return copy_->CopyTo(target, count, read, written);
        // Without a copy the decoding stream itself is handed over as the source, so its own
        // decoding state and position take part in the copy.
        return CopyBodyTo(this, target, count, read, written);
    }

    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG *stat, DWORD flags) override
    {
        if (copy_)
            return copy_->Stat(stat, flags);
        if (!stat)
            return E_POINTER;
        ULONGLONG size = 0;
        HRESULT hr = Size(&size);
        // Stat with no copy needs the decoded size, so the first Stat decodes the whole range.
        return FAILED(hr) ? hr : StatBody(stat, size, flags);
    }
    HRESULT Clone(IStream **out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~CSourceBody() override = default;

    // Restart - decode from the start of the range again.
    void Restart()
    {
        // Resetting decoder_ destroys the writer it owns, so writer_ is only set again below to
        // the new writer, which the new decoder then owns.
        out_.clear();
        outAt_ = 0;
        done_ = false;
        lineBreak_ = continuation_ = false;
        decoder_.reset();
        reader_ = std::make_unique<CStreamTextReader>();
        reader_->AttachRange(range_.source.Get(), range_.begin, range_.end);
        // Binary ranges are read with line ends as they stand; every other encoding is read in
        // text mode.
        reader_->SetLineMode(range_.encoding == Encoding::Binary ? CStreamTextReader::kBinary
                                                                 : CStreamTextReader::kText);
        auto writer = std::make_unique<CLazyStringWriter>(&out_);
        writer_ = writer.get();
        decoder_ = NewDecoder(range_.encoding, std::move(writer));
    }

    // Reach - decode until the decoded byte at offset at is in out_; false
    // when the body ends before it.
    bool Reach(ULONGLONG at)
    {
        // Restart is needed before the first read and whenever the wanted offset lies before the
        // current window, since decoded bytes already passed are not kept.
        if (!reader_ || at < outAt_)
            Restart();
        // Each pass drops the window and decodes one step; a step may add no bytes, so the loop
        // runs until the offset is covered or done_ is set.
        while (at >= outAt_ + out_.size()) {
            if (done_)
                return false;
            outAt_ += out_.size();
            out_.clear();
            Step();
        }
        return true;
    }

    // Step - decode the next piece of the range into out_.
    void Step()
    {
        // Block mode feeds the reader's buffer straight to the decoder and flushes it, so out_
        // holds this block's decoded bytes.
        if (range_.encoding == Encoding::Base64 || range_.encoding == Encoding::Binary) {
            // Base64 skips line ends and binary keeps them as they stand:
            // both take the bytes of the range whole, from the reader's
            // buffer.
            size_t n;
            const char *block = reader_->ReadBlock(&n);
            if (n == 0)
                return Finish();
            decoder_->Write(block, n);
            writer_->Flush();
            return;
        }
        for (size_t fed = 0; fed < kStep;) {
            size_t len;
            bool partial;
            const char *line = reader_->ReadLine(&len, &partial);
            bool ended = reader_->LineEnded();
            // An empty read that is not a partial piece, has no line end and does not continue a
            // partial piece means the range has no more bytes.
            if (len == 0 && !partial && !ended && !continuation_)
                return Finish();
            // The break after a line is written only before the next line or by Finish, and
            // lineBreak_ carries it across steps.
            if (lineBreak_)
                decoder_->Write("\r\n", 2);
            decoder_->Write(line, len);
            lineBreak_ = ended;
            continuation_ = partial;
            // A line that neither ended nor was cut short is the range's last, so decoding
            // finishes after it.
            if (!ended && !partial)
                return Finish();
            fed += len + 2;
        }
        writer_->Flush();
    }

    void Finish()
    {
        // Finish writes the pending break, flushes what the decoder still holds and marks the end,
        // after which Reach stops calling Step.
        if (lineBreak_)
            decoder_->Write("\r\n", 2);
        lineBreak_ = false;
        decoder_->Flush();
        done_ = true;
    }

    HRESULT Size(ULONGLONG *size)
    {
        if (!sizeKnown_) {
            HRESULT hr = HresultOf([&] {
                // Reach returns false here at the end of the body, leaving out_ as the last window
                // so its end is the decoded size; a later read before that window restarts
                // decoding.
                Reach(~0ULL);
                size_ = outAt_ + out_.size();
            });
            if (FAILED(hr))
                return hr;
            sizeKnown_ = true;
        }
        *size = size_;
        return S_OK;
    }

    // Materialise - the decoded bytes into a body of the store, which takes
    // over every operation from now on.
    HRESULT Materialise()
    {
        if (copy_)
            return S_OK;
        ComPtr<IStream> body;
        // The new body is attached, not referenced again, so body holds the single reference
        // CreateBody returns.
        body.Attach(CBodyStore::CreateBody(store_));
        if (!body)
            return E_OUTOFMEMORY;
        HRESULT hr = HresultOf([&] {
            // Restart makes the copy hold every decoded byte from offset 0, whatever part of the
            // body was read before.
            Restart();
            for (;;) {
                if (!out_.empty()) {
                    ULONG put = 0;
                    HRESULT w = body->Write(out_.data(), static_cast<ULONG>(out_.size()), &put);
                    if (FAILED(w))
                        throw CIOException(w);
                }
                if (done_)
                    break;
                outAt_ += out_.size();
                out_.clear();
                Step();
            }
        });
        if (FAILED(hr))
            return hr;
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(pos_);
        // The copy is set to the old position, so reads and writes go on where the decoding stream
        // stood.
        hr = body->Seek(to, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr))
            return hr;
        copy_ = std::move(body);
        reader_.reset();
        decoder_.reset();
        // Swapping with an empty string also frees out_'s storage, which clear would keep.
        std::string().swap(out_);
        return S_OK;
    }

    SourceRange range_;
    std::shared_ptr<CBodyStore> store_;
    std::unique_ptr<CStreamTextReader> reader_;  // over the range; null until read
    std::unique_ptr<CBaseDecoder> decoder_;      // writes through writer_ into out_
    // Not owned: it points to the writer decoder_ owns, and is used to flush decoded bytes into
    // out_.
    CLazyWriter *writer_ = nullptr;
    std::string out_;             // decoded bytes from offset outAt_ on
    ULONGLONG outAt_ = 0;
    bool done_ = false;           // the range is decoded to its end
    bool lineBreak_ = false;      // the last line fed ended with a line break
    bool continuation_ = false;   // the last line fed was a partial piece
    ULONGLONG pos_ = 0;           // stream position
    // Meaningful only once sizeKnown_ is set.
    ULONGLONG size_ = 0;          // decoded size, once known
    bool sizeKnown_ = false;
    ComPtr<IStream> copy_;        // after a write: the body's bytes
};

}  // namespace

IStream *CreateSourceBody(const SourceRange &range, const std::shared_ptr<CBodyStore> &store)
{
    // Nothrow new makes an out-of-memory allocation return null instead of throwing.
    return new (std::nothrow) CSourceBody(range, store);
}
