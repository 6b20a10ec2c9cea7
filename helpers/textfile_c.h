// textfile_c.h - velthlps::textfile_c and velthlps::textfilew_c, line-
// oriented files with a read-ahead buffer, and velthlps::bytereader_c, a
// buffered byte reader over a binaryfile_c.
//
// Lines end with CR LF, which is not part of the line; a lone CR or LF is
// ordinary text. textfile_c works on bytes (ANSI, UTF-8 here), textfilew_c on
// UTF-16 units with the wide CR LF (four bytes) and no byte-order mark
// handling (text_reader.h handles marks).
//
// readline results: the length of the line read (0 for an empty line), -1
// at the end of the file when nothing was read or for bad arguments. The
// open, create and close operations, and resetbuffer (call it after a seek),
// empty the read-ahead buffer, so a line is never taken from stale bytes.
//
// An object belongs to one thread at a time; no locks.
#pragma once

#include "helpers/binaryfile_c.h"
#include "helpers/string_c.h"
#include "helpers/stringw_c.h"

namespace velthlps {

class textfile_c : public binaryfile_c {
public:
    textfile_c();
    ~textfile_c() override;

    // The open and create operations of binaryfile_c, which also empty the
    // read-ahead buffer.
    bool openW(const char16_t *path, bool append, DWORD mode) override;
    bool openA(const char *path, bool append, DWORD mode) override;
    bool createW(const char16_t *path, DWORD mode) override;
    bool createA(const char *path, DWORD mode) override;
    bool openexW(const char16_t *path, bool append, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                 DWORD disposition, DWORD flags) override;
    bool openexA(const char *path, bool append, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                 DWORD disposition, DWORD flags) override;
    bool createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags) override;
    bool createfileA(const char *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags) override;
    bool close() override;

    // readline - the next line into `line` (cleared first; grows as needed).
    // Returns its length, or -1 at the end of the file with nothing read (or
    // when the string cannot grow).
    int readline(string_c &line);
    // readline - the next line into buf, at most size - 1 bytes and always
    // terminated; a longer line is continued by the next call (a line of
    // exactly size - 1 bytes is returned whole, its line end consumed). -1
    // for a null buffer, a size below 1, or the end of the file with nothing
    // read. The cut never splits a UTF-8 sequence (when size allows one).
    int readline(char *buf, int size);
    // writeline - the text and then CR LF. -1 for a null text, 0 when writing
    // fails, else the number of bytes of the text written.
    int writeline(const char *text);
    // hexdump - one line per 16 bytes: " %08X  ", sixteen cells ("%02X " for
    // a byte, ".. " beyond the length; one extra blank after the eighth), one
    // blank, then the bytes as text with control characters shown as ".".
    // False for null data, length 0, or a failed write.
    bool hexdump(const void *data, DWORD length);
    // resetbuffer - forget the read-ahead bytes (after a seek).
    void resetbuffer();
    // getlineoffset - the file offset at which the last readline began (the
    // position minus the unread buffered bytes), -1 when unknown.
    LONGLONG getlineoffset() const { return m_lineoffset; }

private:
    // fill - refill the read-ahead buffer; false at the end or on failure.
    bool fill();
    void noteoffset();

    char m_buffer[256];     // read-ahead bytes
    DWORD m_count = 0;      // bytes in m_buffer
    DWORD m_next = 0;       // index of the next unread byte
    LONGLONG m_lineoffset = -1;
};

class textfilew_c : public binaryfilew_c {
public:
    textfilew_c();
    ~textfilew_c() override;

    bool openW(const char16_t *path, bool append, DWORD mode) override;
    bool createW(const char16_t *path, DWORD mode) override;
    bool openexW(const char16_t *path, bool append, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                 DWORD disposition, DWORD flags) override;
    bool createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags) override;
    bool close() override;

    // The line operations of textfile_c on UTF-16 units (sizes in units; a
    // cut never splits a surrogate pair when size allows one).
    int readline(stringw_c &line);
    int readline(char16_t *buf, int size);
    int writeline(const char16_t *text);
    void resetbuffer();
    LONGLONG getlineoffset() const { return m_lineoffset; }

private:
    bool fill();
    void noteoffset();

    char16_t m_buffer[256];  // read-ahead units
    DWORD m_count = 0;       // units in m_buffer
    DWORD m_next = 0;        // index of the next unread unit
    BYTE m_oddbyte = 0;      // a byte of a unit split across two reads
    bool m_hasodd = false;
    LONGLONG m_lineoffset = -1;
};

// bytereader_c - hands out one byte at a time from a binaryfile_c, read in
// blocks of 4096. The file stays the caller's and must outlive the reader.
class bytereader_c {
public:
    explicit bytereader_c(binaryfile_c &source) : m_source(source) {}

    // peek - the next byte without taking it; -1 at the end or on failure.
    int peek();
    // take - the next byte, taken; -1 at the end or on failure.
    int take();
    // position - the absolute file position of the next byte, -1 when unknown.
    LONGLONG position();

private:
    bool fill();

    BYTE m_buffer[4096];
    DWORD m_count = 0;
    DWORD m_next = 0;
    binaryfile_c &m_source;
};

// CreateTextFile - a closed textfile_c on the heap, or null when memory runs
// out; DeleteTextFile releases one (null is ignored).
textfile_c *CreateTextFile();
void DeleteTextFile(textfile_c *file);

}  // namespace velthlps
