// text_writer.cpp - CTextWriter.
#include "helpers/text_writer.h"

#include "platform/charset/charset.h"
#include "platform/core/lasterror.h"
#include "platform/core/textutil.h"
#include "platform/files/fileapi.h"
#include "platform/misc/system_misc.h"

CTextWriter::CTextWriter(HANDLE file) : file_(file) {}

CTextWriter::~CTextWriter() = default;

// The encoder is made before anything else changes, so an unknown code page returns E_INVALIDARG
// and leaves the writer as it was. The completion port is tried last, so its E_FAIL still leaves a
// writer usable for Write.
HRESULT CTextWriter::Init(UINT codePage, BOOL completionPort)
{
    std::unique_ptr<velt::charset::Encoder> encoder = velt::charset::MakeEncoder(codePage);
    if (!encoder)
        return E_INVALIDARG;
    encoder_ = std::move(encoder);
    codePage_ = codePage;
    LARGE_INTEGER zero, here;
    zero.QuadPart = 0;
    // The async offset starts at the handle's current position, or 0 when that position cannot be
    // read.
    asyncOffset_ = SetFilePointerEx(file_, zero, &here, FILE_CURRENT) ? here.QuadPart : 0;
    if (completionPort && !CreateIoCompletionPort(file_, nullptr, 0, 0))
        return E_FAIL;
    return S_OK;
}

HRESULT CTextWriter::Encode(LPCWSTR text, int length, std::string *bytes)
{
    // Without Init, the encoder is made for the default code page 0.
    if (!encoder_) {
        encoder_ = velt::charset::MakeEncoder(codePage_);
        if (!encoder_)
            return E_INVALIDARG;
    }
    // The mark is cleared on the first Encode call even for empty text. Write(u"", 0) on a UTF-8
    // writer therefore writes just EF BB BF.
    if (bomPending_) {
        bomPending_ = FALSE;
        if (codePage_ == CP_UTF16LE)
            bytes->append("\xFF\xFE");
        else if (codePage_ == CP_UTF8)
            bytes->append("\xEF\xBB\xBF");
    }
    // Any negative length counts up to the terminating zero.
    size_t n = length < 0 ? velt::platform::StrLen(text) : static_cast<size_t>(length);
    if (text && n) {
        encoder_->Encode(text, n, *bytes);
        encoder_->Finish(*bytes);
    }
    return S_OK;
}

HRESULT CTextWriter::WriteBytes(const std::string &bytes)
{
    if (bytes.empty())
        return S_OK;
    DWORD written = 0;
    if (!WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return HresultFromLastError();
    // A write that stores fewer bytes than given is reported as ERROR_DISK_FULL.
    return written == bytes.size() ? S_OK : HRESULT_FROM_WIN32(ERROR_DISK_FULL);
}

HRESULT CTextWriter::Write(LPCWSTR text, int length)
{
    std::string bytes;
    HRESULT hr = Encode(text, length, &bytes);
    return FAILED(hr) ? hr : WriteBytes(bytes);
}

HRESULT CTextWriter::WriteLine(LPCWSTR text, int length)
{
    HRESULT hr = Write(text, length);
    // The text and the CR LF are two separate writes, so they can be split apart when another
    // writer shares the file.
    return FAILED(hr) ? hr : Write(u"\r\n", 2);
}

HRESULT CTextWriter::WriteAsync(LPCWSTR text, void *context, int length)
{
    (void)context;
    std::string bytes;
    HRESULT hr = Encode(text, length, &bytes);
    if (FAILED(hr))
        return hr;
    // Every asynchronous write seeks to the writer's own offset, so Write calls in between do not
    // move it. The offset advances only after a successful write and counts any mark bytes. For
    // example, Init at position 100 followed by a 10-byte WriteAsync puts the next one at 110.
    LARGE_INTEGER at;
    at.QuadPart = asyncOffset_;
    if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN))
        return HresultFromLastError();
    hr = WriteBytes(bytes);
    if (SUCCEEDED(hr))
        asyncOffset_ += static_cast<LONGLONG>(bytes.size());
    return hr;
}
