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

// readahead_t - the read-ahead buffer of the text files: 256 units of Ch
// read from a handle, handed out unit by unit (internal to textfile_c.cpp).
template <class Ch>
class readahead_t {
public:
    // peek - the unit k places ahead (0 the next), -1 at the end or on failure.
    int peek(HANDLE file, DWORD k);
    // take - drop n units (after peeking them).
    void take(DWORD n) { m_pos += n * sizeof(Ch); }
    // unread - the bytes read from the file and not yet handed out.
    DWORD unread() const { return m_bytes - m_pos; }
    void reset() { m_bytes = m_pos = 0; }

private:
    BYTE m_buffer[256 * sizeof(Ch)];
    DWORD m_bytes = 0;  // valid bytes in m_buffer
    DWORD m_pos = 0;    // byte index of the next unit
};

class textfile_c : public binaryfile_c {
public:
    textfile_c();
    ~textfile_c() override;

    // Every open and create of binaryfile_c comes through createfileW, which
    // here also empties the read-ahead buffer; so does close.
    bool createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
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
    // noteoffset - record where the line about to be read begins.
    void noteoffset();

    readahead_t<char> m_ahead;    // read-ahead bytes
    LONGLONG m_lineoffset = -1;   // offset of the last line read; -1 unknown
};

class textfilew_c : public binaryfilew_c {
public:
    textfilew_c();
    ~textfilew_c() override;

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
    void noteoffset();

    readahead_t<char16_t> m_ahead;  // read-ahead units
    LONGLONG m_lineoffset = -1;     // offset of the last line read; -1 unknown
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
