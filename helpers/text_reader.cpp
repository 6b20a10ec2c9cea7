// text_reader.cpp - the text readers and their factory.
#include "helpers/text_reader.h"

#include "platform/charset/charset.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"

#include <new>

namespace {

// Besides sizing chars_ at half this many units, this is also the size of the stack buffer that
// Get fills on each refill.
constexpr size_t kWideReadBytes = 16384;
constexpr size_t kByteReadBytes = 8192;

// CollectLine - gather units from `src` up to the line end (see the header
// for the two modes). Returns 1 for a line, 0 for a read error; sets *end
// at the end of the file or on an error.
template <class Unit, class Source, class Out>
int CollectLine(Source &src, int mode, Out &line, BOOL *end)
{
    // Get returns -1 on a read error, 0 at the end of the file, or 1 with a unit. The loop only
    // stops at a line end, the end of the file or an error.
    for (;;) {
        Unit c;
        int r = src.Get(&c);
        // After a read error, the units gathered so far stay in line and are still handed out by
        // Finish, alongside the 0 result.
        if (r < 0) {
            *end = TRUE;
            return 0;
        }
        // A file that ends right after a line end yields one more call with an empty line and the
        // end flag set.
        if (r == 0) {
            *end = TRUE;
            return 1;
        }
        if (c == Unit('\r')) {
            Unit next;
            int r2 = src.Get(&next);
            if (r2 < 0) {
                *end = TRUE;
                return 0;
            }
            // In mode 1, a CR that is the last unit of the file ends the line without setting the
            // end flag. The next call then returns an empty line with the flag set.
            if (mode != 0) {
                if (r2 > 0 && next != Unit('\n'))
                    src.Unget();  // the next line's first character
                return 1;
            }
            if (r2 == 0) {  // a CR at the very end stays in the line
                line += c;
                *end = TRUE;
                return 1;
            }
            if (next == Unit('\n'))
                return 1;
            // In mode 0, a CR followed by another unit keeps both. For example, "a\rb\r\n" reads
            // as the single line "a\rb".
            line += c;
            line += next;
            continue;
        }
        // In mode 0 a lone LF is ordinary text and stays in the line.
        if (c == Unit('\n') && mode != 0)
            return 1;
        line += c;
    }
}

}  // namespace

/*
 * CTextReader
 */

CTextReader::CTextReader(HANDLE file) : file_(file) {}

CTextReader::~CTextReader() = default;

HRESULT CTextReader::Init() { return S_OK; }

// The handle is closed only when the reader owns it. Because the reader then deletes itself, it
// must have been created with new and must not be used afterwards.
void CTextReader::Release()
{
    if (ownsHandle_ && file_ && file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    delete this;
}

BOOL CTextReader::GetState() { return end_; }

void CTextReader::SetOwnsHandle(BOOL owns) { ownsHandle_ = owns; }

void CTextReader::SetLineEndMode(int mode) { lineEndMode_ = mode; }

// The pointer handed out points into line_, so it stays valid only until the next ReadLine clears
// line_.
int CTextReader::Finish(int result, LPCWSTR *text, int *length)
{
    if (text)
        *text = line_.c_str();
    if (length)
        *length = static_cast<int>(line_.size());
    return result;
}

/*
 * CDBCSTextReader
 */

CDBCSTextReader::CDBCSTextReader(HANDLE file) : CTextReader(file), chars_(kWideReadBytes / 2) {}

int CDBCSTextReader::Get(char16_t *c)
{
    if (pos_ == count_) {
        /*
         * Refill: one read of the whole buffer, after a byte carried over
         * from the last read. A lone byte at the end of the file becomes
         * U+FFFD rather than vanishing.
         */
        unsigned char raw[kWideReadBytes];
        // A byte carried over from the previous read goes in front, so a UTF-16 unit split between
        // two reads is rebuilt.
        size_t have = 0;
        if (carry_ >= 0)
            raw[have++] = static_cast<unsigned char>(carry_);
        DWORD got = 0;
        if (!ReadFile(file_, raw + have, static_cast<DWORD>(sizeof raw - have), &got, nullptr))
            return -1;
        have += got;
        carry_ = -1;
        // Only the carried byte is left and the file is at its end, so that byte becomes U+FFFD
        // instead of being dropped.
        if (got == 0 && have == 1) {
            chars_[0] = 0xFFFD;
            pos_ = 0;
            count_ = 1;
        } else {
            // With an odd byte count, the last byte waits for the next read. For example, 5 bytes
            // give 2 units and carry the fifth byte.
            if (have % 2)
                carry_ = raw[--have];
            for (size_t i = 0; i < have / 2; ++i)
                chars_[i] = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
            pos_ = 0;
            count_ = have / 2;
            // No whole unit was available and nothing was carried, so this is the end of the file.
            if (count_ == 0)
                return 0;
        }
    }
    *c = chars_[pos_++];
    return 1;
}

int CDBCSTextReader::ReadLine(LPCWSTR *text, int *length)
{
    line_.clear();
    int r = CollectLine<char16_t>(*this, lineEndMode_, line_, &end_);
    return Finish(r, text, length);
}

/*
 * CMBCSTextReader
 */

CMBCSTextReader::CMBCSTextReader(HANDLE file, UINT codePage)
    : CTextReader(file), codePage_(codePage), bytes_(kByteReadBytes)
{
}

CMBCSTextReader::~CMBCSTextReader() = default;

// Init fails with E_FAIL when charset has no decoder for the code page.
HRESULT CMBCSTextReader::Init()
{
    decoder_ = velt::charset::MakeDecoder(codePage_);
    return decoder_ ? S_OK : E_FAIL;
}

int CMBCSTextReader::Get(char *c)
{
    if (pos_ == count_) {
        DWORD got = 0;
        if (!ReadFile(file_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr))
            return -1;
        pos_ = 0;
        count_ = got;
        if (got == 0)
            return 0;
    }
    *c = bytes_[pos_++];
    return 1;
}

int CMBCSTextReader::ReadLine(LPCWSTR *text, int *length)
{
    line_.clear();
    raw_.clear();
    // The decoder is made here when Init was never called.
    if (!decoder_)
        Init();
    int r = CollectLine<char>(*this, lineEndMode_, raw_, &end_);
    // The raw bytes of the whole line are collected first and decoded in one go. A multi-byte
    // character split between two 8192-byte reads therefore still reaches the decoder whole.
    decoder_->Decode(raw_.data(), raw_.size(), line_);
    decoder_->Finish(line_);
    return Finish(r, text, length);
}

/*
 * CCreateTextReaderFromFile
 */

CCreateTextReaderFromFile &CCreateTextReaderFromFile::Instance()
{
    // A function-local static is built on the first call and shared by every later caller.
    static CCreateTextReaderFromFile factory;
    return factory;
}

// Make - the reader for the handle. byMark: choose by the byte-order mark;
// else codePage decides. A mark is skipped either way.
HRESULT CCreateTextReaderFromFile::Make(HANDLE file, bool byMark, UINT codePage, CTextReader **out)
{
    // Clearing *out first means every failure below leaves it null.
    if (!out)
        return E_POINTER;
    *out = nullptr;

    /*
     * Look at the first three bytes, then go back to where the text starts.
     */
    LARGE_INTEGER zero, start;
    zero.QuadPart = 0;
    // The current position is saved because the mark is looked for where the handle stands, not at
    // offset 0.
    if (!SetFilePointerEx(file, zero, &start, FILE_CURRENT))
        return HresultFromLastError();
    unsigned char mark[3] = {0, 0, 0};
    DWORD got = 0;
    // A file shorter than three bytes is not an error; the got checks below simply find no mark.
    if (!ReadFile(file, mark, sizeof mark, &got, nullptr))
        return HresultFromLastError();
    bool utf8Mark = got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF;
    bool utf16Mark = got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE;
    // The saved position moves past any mark even when a code page is given, so the mark never
    // reaches the text.
    if (utf8Mark)
        start.QuadPart += 3;
    else if (utf16Mark)
        start.QuadPart += 2;
    // When choosing by mark, no mark means CP_ACP.
    if (byMark)
        codePage = utf8Mark ? CP_UTF8 : utf16Mark ? CP_UTF16LE : CP_ACP;

    // Only CP_UTF16LE gets the UTF-16 reader. Every other code page, UTF-8 included, gets the
    // code-page reader.
    CTextReader *reader = codePage == CP_UTF16LE
                              ? static_cast<CTextReader *>(new (std::nothrow) CDBCSTextReader(file))
                              : new (std::nothrow) CMBCSTextReader(file, codePage);
    if (!reader)
        return E_OUTOFMEMORY;
    // On failure the reader is released, but it does not own the handle yet, so the handle stays
    // open.
    HRESULT hr = reader->Init();
    if (FAILED(hr)) {
        reader->Release();
        return hr;
    }
    // The position is rewound to the start of the text because the three bytes read may be text
    // rather than a mark.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        hr = HresultFromLastError();
        reader->Release();
        return hr;
    }
    *out = reader;
    return S_OK;
}

HRESULT CCreateTextReaderFromFile::FromPath(LPCSTR path, bool byMark, UINT codePage, CTextReader **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HresultFromLastError();
    HRESULT hr = Make(file, byMark, codePage, out);
    // Make failed, and no reader owns the new handle, so it is closed here.
    if (FAILED(hr)) {
        CloseHandle(file);
        return hr;
    }
    (*out)->SetOwnsHandle(TRUE);
    return S_OK;
}

// The four public forms differ only in path or handle and in choosing by mark or by code page; all
// of them go through Make.
HRESULT CCreateTextReaderFromFile::FromFile(LPCSTR path, CTextReader **out)
{
    return FromPath(path, true, CP_ACP, out);
}

HRESULT CCreateTextReaderFromFile::FromHandle(HANDLE file, CTextReader **out)
{
    return Make(file, true, CP_ACP, out);
}

HRESULT CCreateTextReaderFromFile::FromHandleCP(HANDLE file, UINT codePage, CTextReader **out)
{
    return Make(file, false, codePage, out);
}

HRESULT CCreateTextReaderFromFile::FromFileCP(LPCSTR path, UINT codePage, CTextReader **out)
{
    return FromPath(path, false, codePage, out);
}
