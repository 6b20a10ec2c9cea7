// intake_source.cpp - CIntakeSource (contract in the header).
#include "gateway/intake_source.h"

#include <algorithm>

CIntakeSource::CIntakeSource(uint64_t limit, std::function<bool()> stopped)
    : CStreamOnFileWithOffset(0), limit_(limit), stopped_(std::move(stopped))
{
}

// Read - the position is asked of the file itself, so a seek by any user
// of the stream is taken into account.
HRESULT CIntakeSource::Read(void *buffer, ULONG count, ULONG *done)
{
    if (done)
        *done = 0;
    if (stopped_ && stopped_())
        return E_ABORT;
    ULARGE_INTEGER at{};
    LARGE_INTEGER none{};
    HRESULT hr = Seek(none, STREAM_SEEK_CUR, &at);
    if (FAILED(hr))
        return hr;
    if (at.QuadPart >= limit_)
        return S_OK;   // the end of what is taken of the mail: nothing read, as at the end of a file
    ULONG want = static_cast<ULONG>(std::min<uint64_t>(count, limit_ - at.QuadPart));
    return CStreamOnFileWithOffset::Read(buffer, want, done);
}

HRESULT CIntakeSource::Stat(STATSTG *stat, DWORD flags)
{
    HRESULT hr = CStreamOnFileWithOffset::Stat(stat, flags);
    if (SUCCEEDED(hr) && stat && stat->cbSize.QuadPart > limit_)
        stat->cbSize.QuadPart = limit_;
    return hr;
}
