// intake_source.h - CIntakeSource, the stream the drop intake reads a
// claimed mail through: a file stream that reads no further than the
// length the mail had when it was judged (the file belongs to the drop
// writer, which may still hold it open and add to it), and that fails every
// read with E_ABORT once the download thread is asked to stop, so a parse
// or a copy of a large mail ends within one read (64 KB) of the stop.
//
// One user at a time (the download thread).
#pragma once

#include "helpers/stream_on_file_with_offset.h"

#include <cstdint>
#include <functional>

class CIntakeSource : public CStreamOnFileWithOffset {
public:
    // CIntakeSource - reads end at `limit` bytes from the start of the file;
    // `stopped` is asked before every read.
    CIntakeSource(uint64_t limit, std::function<bool()> stopped);

    // Read - at most up to the limit (nothing, S_OK, at it); E_ABORT once
    // `stopped` says so.
    HRESULT Read(void *buffer, ULONG count, ULONG *done) override;
    // Stat - as the file stream's, the size no more than the limit.
    HRESULT Stat(STATSTG *stat, DWORD flags) override;

private:
    uint64_t limit_;
    std::function<bool()> stopped_;
};
