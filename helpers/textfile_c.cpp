// textfile_c.cpp - velthlps::textfile_c, velthlps::textfilew_c and
// velthlps::bytereader_c.
//
// Both text classes read lines through one template (readlinecore) over
// their read-ahead buffer, so the rules on line ends and cuts are the same
// for bytes and for UTF-16 units.

#include "helpers/textfile_c.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace velthlps {

// --- read-ahead buffer ---

template <class Ch>
int readahead_t<Ch>::peek(HANDLE file, DWORD k)
{
    const DWORD need = (k + 1) * sizeof(Ch);
    if (m_bytes - m_pos < need) {
        // Keep the unread bytes (a CR waiting for its LF, half a unit) at the
        // front and read behind them until the unit is there or the file ends.
        memmove(m_buffer, m_buffer + m_pos, m_bytes - m_pos);
        m_bytes -= m_pos;
        m_pos = 0;
        while (m_bytes < need) {
            DWORD got = 0;
            if (!layer::ReadFile(file, m_buffer + m_bytes, sizeof(m_buffer) - m_bytes, &got) || got == 0)
                return -1;
            m_bytes += got;
        }
    }
    Ch unit;
    memcpy(&unit, m_buffer + m_pos + k * sizeof(Ch), sizeof(Ch));
    return static_cast<int>(static_cast<std::make_unsigned_t<Ch>>(unit));
}

template class readahead_t<char>;
template class readahead_t<char16_t>;

namespace {

// unitsof - how many units the character that starts with `unit` takes: a
// UTF-8 lead byte 2-4, a high surrogate 2, anything else 1.
int unitsof(char, int unit)
{
    if (unit >= 0xF0 && unit <= 0xF7)
        return 4;
    if (unit >= 0xE0)
        return unit <= 0xEF ? 3 : 1;
    if (unit >= 0xC0)
        return 2;
    return 1;
}

int unitsof(char16_t, int unit) { return unit >= 0xD800 && unit <= 0xDBFF ? 2 : 1; }

// readlinecore - the next line into out, at most `limit` units. The line
// ends at CR LF, which is consumed and not stored; a line that reaches the
// limit stops there and goes on with the next call, except that a CR LF
// right behind it is consumed now (a line of exactly `limit` units is one
// line, not a line and an empty one). A character is not cut at the limit
// unless it alone is longer than the limit. Returns the length, or -1 when
// the file ended before anything was read.
template <class Ch>
int readlinecore(readahead_t<Ch> &ahead, HANDLE file, std::basic_string<Ch> &out, size_t limit)
{
    out.clear();
    for (;;) {
        int c = ahead.peek(file, 0);
        if (c < 0)
            return out.empty() ? -1 : static_cast<int>(out.size());
        if (c == '\r' && ahead.peek(file, 1) == '\n') {
            ahead.take(2);
            return static_cast<int>(out.size());
        }
        if (out.size() >= limit)
            return static_cast<int>(out.size());
        size_t units = static_cast<size_t>(unitsof(Ch(), c));
        if (units > 1 && out.size() + units > limit && !out.empty())
            return static_cast<int>(out.size());
        out.push_back(static_cast<Ch>(c));
        ahead.take(1);
        if (out.size() >= static_cast<size_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(out.size());
    }
}

// readlinebounded - readline into a caller's buffer of size units.
template <class Ch>
int readlinebounded(readahead_t<Ch> &ahead, HANDLE file, Ch *buf, int size)
{
    if (!buf || size < 1)
        return -1;
    std::basic_string<Ch> line;
    int n = readlinecore(ahead, file, line, static_cast<size_t>(size - 1));
    if (n < 0) {
        buf[0] = 0;
        return -1;
    }
    memcpy(buf, line.data(), line.size() * sizeof(Ch));
    buf[line.size()] = 0;
    return n;
}

// writelinecore - the text and CR LF in one write, so that a line is never
// split between two writers of an appending file.
template <class Ch>
int writelinecore(HANDLE file, const Ch *text)
{
    if (!text)
        return -1;
    std::basic_string<Ch> line(text);
    size_t length = line.size();
    line.push_back('\r');
    line.push_back('\n');
    DWORD bytes = static_cast<DWORD>(line.size() * sizeof(Ch)), done = 0;
    if (!layer::WriteFile(file, line.data(), bytes, &done) || done != bytes)
        return 0;
    return static_cast<int>(length * sizeof(Ch));
}

// lineoffset - the file position less the bytes read ahead, -1 when unknown.
LONGLONG lineoffset(HANDLE file, DWORD unread)
{
    LARGE_INTEGER zero{}, at{};
    if (!layer::SetFilePointerEx(file, zero, &at, FILE_CURRENT))
        return -1;
    return at.QuadPart - unread;
}

}  // namespace

// --- textfile_c ---

textfile_c::textfile_c() = default;
textfile_c::~textfile_c() = default;

bool textfile_c::createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags)
{
    m_ahead.reset();
    return binaryfile_c::createfileW(path, access, share, security, disposition, flags);
}

bool textfile_c::close()
{
    m_ahead.reset();
    return binaryfile_c::close();
}

void textfile_c::noteoffset() { m_lineoffset = lineoffset(m_handle, m_ahead.unread()); }

int textfile_c::readline(string_c &line)
{
    noteoffset();
    line.clear();
    std::string text;
    int n = readlinecore(m_ahead, m_handle, text, std::numeric_limits<size_t>::max());
    if (n <= 0)
        return n;
    // A line holding a zero byte ends there for the caller, as any C text does.
    line.assign(text.c_str());
    if (!line.hasbuffer() || line.length() < static_cast<int>(strlen(text.c_str())))
        return -1;  // the string could not grow
    return n;
}

int textfile_c::readline(char *buf, int size)
{
    if (!buf || size < 1)
        return -1;
    noteoffset();
    return readlinebounded(m_ahead, m_handle, buf, size);
}

int textfile_c::writeline(const char *text) { return writelinecore(m_handle, text); }

bool textfile_c::hexdump(const void *data, DWORD length)
{
    if (!data || length == 0)
        return false;
    const BYTE *bytes = static_cast<const BYTE *>(data);
    for (DWORD run = 0; run < length; run += 16) {
        char line[128];
        int at = snprintf(line, sizeof(line), " %08X  ", static_cast<unsigned>(run));
        for (DWORD i = 0; i < 16; ++i) {
            if (run + i < length)
                at += snprintf(line + at, sizeof(line) - at, "%02X ", bytes[run + i]);
            else
                at += snprintf(line + at, sizeof(line) - at, ".. ");
            if (i == 7)
                line[at++] = ' ';
        }
        line[at++] = ' ';
        // Bytes as text: control characters, and bytes of the upper half
        // (which alone are no valid text in the UTF-8 code page), as ".".
        for (DWORD i = 0; i < 16 && run + i < length; ++i) {
            BYTE b = bytes[run + i];
            line[at++] = (b < 0x20 || b >= 0x7F) ? '.' : static_cast<char>(b);
        }
        line[at] = 0;
        if (writeline(line) <= 0)
            return false;
    }
    return true;
}

void textfile_c::resetbuffer() { m_ahead.reset(); }

textfile_c *CreateTextFile() { return new (std::nothrow) textfile_c; }
void DeleteTextFile(textfile_c *file) { delete file; }

// --- textfilew_c ---

textfilew_c::textfilew_c() = default;
textfilew_c::~textfilew_c() = default;

bool textfilew_c::createfileW(const char16_t *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags)
{
    m_ahead.reset();
    return binaryfilew_c::createfileW(path, access, share, security, disposition, flags);
}

bool textfilew_c::close()
{
    m_ahead.reset();
    return binaryfilew_c::close();
}

void textfilew_c::noteoffset() { m_lineoffset = lineoffset(m_handle, m_ahead.unread()); }

int textfilew_c::readline(stringw_c &line)
{
    noteoffset();
    line.clear();
    std::u16string text;
    int n = readlinecore(m_ahead, m_handle, text, std::numeric_limits<size_t>::max());
    if (n <= 0)
        return n;
    line.assign(text.c_str());
    if (!line.hasbuffer() || line.length() < static_cast<int>(std::u16string(text.c_str()).size()))
        return -1;
    return n;
}

int textfilew_c::readline(char16_t *buf, int size)
{
    if (!buf || size < 1)
        return -1;
    noteoffset();
    return readlinebounded(m_ahead, m_handle, buf, size);
}

int textfilew_c::writeline(const char16_t *text) { return writelinecore(m_handle, text); }

void textfilew_c::resetbuffer() { m_ahead.reset(); }

// --- bytereader_c ---

bool bytereader_c::fill()
{
    DWORD got = 0;
    m_next = m_count = 0;
    if (!m_source.read(m_buffer, sizeof(m_buffer), &got) || got == 0)
        return false;
    m_count = got;
    return true;
}

int bytereader_c::peek()
{
    if (m_next >= m_count && !fill())
        return -1;
    return m_buffer[m_next];
}

int bytereader_c::take()
{
    int b = peek();
    if (b >= 0)
        ++m_next;
    return b;
}

LONGLONG bytereader_c::position()
{
    LONGLONG at = m_source.tell();
    return at < 0 ? -1 : at - static_cast<LONGLONG>(m_count - m_next);
}

}  // namespace velthlps
