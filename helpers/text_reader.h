// text_reader.h - line-oriented reading of text files in UTF-16LE, UTF-8 or
// another code page, handing out lines as UTF-16.
//
// CCreateTextReaderFromFile picks the reader by the file's byte-order mark:
// EF BB BF gives a code-page reader for UTF-8 (65001), FF FE the UTF-16LE
// reader, anything else a code-page reader for the ANSI code page (CP_ACP:
// a line that is valid UTF-8 is read as UTF-8, any other as windows-1252, so
// no byte of an old 8-bit file is lost). The mark is skipped.
//
// ReadLine returns the next line without its line end, as a pointer that
// stays valid until the next call, and 1; or 0 on a read error. The end of
// the file ends a line too and sets the end flag (GetState), so the last
// call may return an empty line. Line ends: mode 1 (default) ends a line at
// CR, LF or CR LF; mode 0 only at CR LF, and a CR followed by anything else
// stays in the line with that character. Lines have no length limit.
// A UTF-16 file with an odd number of bytes ends in U+FFFD for the lone
// byte. Invalid bytes of a code page become U+FFFD (platform/charset).
//
// A reader owns its file handle only after SetOwnsHandle(TRUE) (the path
// forms of the factory do that). Release closes an owned handle and deletes
// the reader. One thread at a time.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

#include <memory>
#include <string>
#include <vector>

namespace velt::charset {
class Decoder;
}

class CTextReader {
public:
    virtual ~CTextReader();
    // Init - prepare the reader (the code-page reader makes its decoder).
    virtual HRESULT Init();
    // ReadLine - see above; *text and *length may be null.
    virtual int ReadLine(LPCWSTR *text, int *length) = 0;
    // Release - close the file when owned, then delete the reader.
    virtual void Release();
    // GetState - the end flag: TRUE once the end was reached or a read failed.
    virtual BOOL GetState();
    virtual void SetOwnsHandle(BOOL owns);
    // SetLineEndMode - 1: CR, LF or CR LF end a line; 0: only CR LF.
    virtual void SetLineEndMode(int mode);

protected:
    explicit CTextReader(HANDLE file);
    // Finish - hand out line_ (the result of ReadLine).
    int Finish(int result, LPCWSTR *text, int *length);

    BOOL end_ = FALSE;
    BOOL ownsHandle_ = FALSE;
    int lineEndMode_ = 1;
    HANDLE file_;
    std::u16string line_;  // the line handed out last
};

// CDBCSTextReader - UTF-16LE text, read 16384 bytes at a time.
class CDBCSTextReader : public CTextReader {
public:
    explicit CDBCSTextReader(HANDLE file);
    int ReadLine(LPCWSTR *text, int *length) override;

    // Get - the next character: 1, 0 at the end, -1 on a read error.
    // Unget - give back the character Get returned last.
    int Get(char16_t *c);
    void Unget() { --pos_; }

private:
    std::vector<char16_t> chars_;  // read buffer (8192 characters)
    size_t pos_ = 0;
    size_t count_ = 0;
    int carry_ = -1;         // a byte left over from the last read, or -1
};

// CMBCSTextReader - text in a code page, read 8192 bytes at a time; each
// line is converted on its own.
class CMBCSTextReader : public CTextReader {
public:
    CMBCSTextReader(HANDLE file, UINT codePage);
    ~CMBCSTextReader() override;
    HRESULT Init() override;
    int ReadLine(LPCWSTR *text, int *length) override;

    // Get / Unget - the same for bytes.
    int Get(char *c);
    void Unget() { --pos_; }

private:
    UINT codePage_;
    std::vector<char> bytes_;  // read buffer
    size_t pos_ = 0;
    size_t count_ = 0;
    std::string raw_;  // the line's bytes
    std::unique_ptr<velt::charset::Decoder> decoder_;
};

// CCreateTextReaderFromFile - makes readers. Every form returns an HRESULT:
// E_POINTER for a null out pointer, HRESULT_FROM_WIN32 of the system error
// for a failed open or read, E_OUTOFMEMORY, or the reader's Init failure.
class CCreateTextReaderFromFile {
public:
    virtual ~CCreateTextReaderFromFile() = default;
    // FromFile - open the existing file for reading (read sharing) and pick
    // the reader by its mark; the reader owns the handle.
    virtual HRESULT FromFile(LPCSTR path, CTextReader **out);
    // FromHandle - pick the reader by the mark at the handle's position; the
    // handle is left at the start of the text.
    virtual HRESULT FromHandle(HANDLE file, CTextReader **out);
    // FromHandleCP - the reader for codePage (1200: UTF-16LE); a leading
    // EF BB BF or FF FE is skipped all the same.
    virtual HRESULT FromHandleCP(HANDLE file, UINT codePage, CTextReader **out);
    virtual HRESULT FromFileCP(LPCSTR path, UINT codePage, CTextReader **out);

    // Instance - the process-wide factory.
    static CCreateTextReaderFromFile &Instance();

private:
    HRESULT Make(HANDLE file, bool byMark, UINT codePage, CTextReader **out);
    HRESULT FromPath(LPCSTR path, bool byMark, UINT codePage, CTextReader **out);
};
