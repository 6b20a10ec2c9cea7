// text_writer.h - CTextWriter: writes UTF-16 text into a file in a code page.
//
// Before its first text a writer for code page 1200 writes the byte-order
// mark FF FE and one for 65001 writes EF BB BF; other code pages (and the
// ANSI code page CP_ACP, 0, the default, which writes UTF-8) write none.
// Characters a code page cannot hold become '?' (platform/charset). A length
// of -1 means up to the terminating zero.
//
// Every operation returns an HRESULT: S_OK, HRESULT_FROM_WIN32 of the system
// error of a failed write (a write that takes fewer bytes than given is
// ERROR_DISK_FULL), E_INVALIDARG for a code page that cannot be written.
//
// There are no completion ports on this platform: Init with the port flag
// fails with E_FAIL, and WriteAsync completes its write before it returns.
// WriteAsync writes at its own offset, which starts at the file position of
// Init and moves on by every asynchronous write (a buffer of the text's
// size, never a fixed one).
//
// The writer does not own the file handle. One thread at a time.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

#include <memory>
#include <string>

namespace velt::charset {
class Encoder;
}

class CTextWriter {
public:
    explicit CTextWriter(HANDLE file);
    virtual ~CTextWriter();
    CTextWriter(const CTextWriter &) = delete;
    CTextWriter &operator=(const CTextWriter &) = delete;

    // Init - make the converter for codePage; with completionPort, also a
    // completion port for the file (not available here: E_FAIL).
    virtual HRESULT Init(UINT codePage, BOOL completionPort);
    // WriteAsync - Write at the writer's own offset (see above); context is
    // the caller's record of the write and is not touched.
    virtual HRESULT WriteAsync(LPCWSTR text, void *context, int length);
    // WriteLine - the text, then CR LF.
    virtual HRESULT WriteLine(LPCWSTR text, int length);
    // Write - the text (after the mark, the first time).
    HRESULT Write(LPCWSTR text, int length);

private:
    // Encode - the bytes to write for the text, with a pending mark.
    HRESULT Encode(LPCWSTR text, int length, std::string *bytes);
    HRESULT WriteBytes(const std::string &bytes);

    HANDLE file_;
    UINT codePage_ = 0;  // CP_ACP
    BOOL bomPending_ = TRUE;
    std::unique_ptr<velt::charset::Encoder> encoder_;
    LONGLONG asyncOffset_ = 0;
};
