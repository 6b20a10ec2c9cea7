// string_buffer.h - the common design of velthlps::string_c (ANSI text,
// UTF-8 here) and velthlps::stringw_c (UTF-16 text).
//
// A string buffer owns one zero-filled heap block of capacity + 1
// characters; the last character is always a terminator and the text is the
// zero-terminated run at the start. Capacity grows in blocks of 128: a
// request for room for n characters gives (n / 128 + 1) * 128.
//
// Failure: an allocation that fails never throws. A growing operation then
// leaves the text as it was; a constructor leaves an object without buffer
// (buffer null, capacity 0), which every operation treats as empty.
//
// Threads: making, regrowing and freeing blocks happen under a process-wide
// lock of each class (string_c and stringw_c do not share one). The text of
// one object is not locked: an object belongs to one thread at a time.
//
// Indexes and lengths are in characters of the class (bytes for string_c,
// UTF-16 units for stringw_c), as signed 32-bit numbers.
#pragma once

#include <cstdarg>

namespace velthlps {

template <class Ch, class Self>
class string_buffer_t {
public:
    // --- Text operations; those returning Self& return the object. ---

    // assign - copy a zero-terminated text (null counts as empty).
    Self &assign(const Ch *text);
    // assign_string - copy another object's text; self-assignment does nothing.
    Self &assign_string(const Self &other);
    Self &assign_char(Ch c);
    // append - add a text behind the current one.
    Self &append(const Ch *text);
    Self &append_string(const Self &other);
    Self &append_char(Ch c);
    // ensureendswith - append c unless the text already ends with it (an
    // empty text gets it).
    void ensureendswith(Ch c);
    // format - printf-style formatting (platform rules, see
    // platform/core/format.h) into the whole buffer, which first gets room
    // for at least 639 characters; a longer result is cut at a character
    // boundary and stays terminated.
    void format(const Ch *fmt, ...);
    // appendformat - the same behind the current text, after making sure at
    // least 513 characters of room are there.
    void appendformat(const Ch *fmt, ...);
    // truncate - cut the text to n characters (shrinking the buffer for n);
    // returns the length afterwards (0 without buffer). Like every cut of
    // these classes it never splits a UTF-8 sequence or a surrogate pair, so
    // the result may be a little shorter than n.
    int truncate(int n);
    // getbuffer - regrow for n characters (the text is kept, cut when longer
    // than the new capacity) and return the buffer for direct writing of up
    // to capacity() characters; null (text unchanged) when the room could not
    // be made.
    Ch *getbuffer(int n);
    // reserve - regrow for n + 1 characters (n = -1: the current length),
    // keeping the text. False when the allocation failed.
    bool reserve(int n);
    // clear - zero-fill the whole buffer; the capacity stays.
    void clear();
    // getat / setat - the character at index (0 when out of 0..capacity-1 or
    // without buffer); setat returns the character written, or 0.
    Ch getat(int index) const;
    Ch setat(int index, Ch c);
    // find / reversefind - index of the first / last c, or -1.
    int find(Ch c) const;
    int reversefind(Ch c) const;
    // findstring - index of the first occurrence of text, or -1 (also for null).
    int findstring(const Ch *text) const;
    // compare - -1, 0 or 1, characters as unsigned values; 1 without buffer.
    int compare(const Ch *text) const;
    // comparenocase - A-Z folded to a-z; the difference of the first
    // differing characters; 1 without buffer.
    int comparenocase(const Ch *text) const;
    // length - characters of the text (0 without buffer).
    int length() const;
    // left / right / mid - new objects holding a part of the text. n or
    // start below 0 counts as 0; left/right of more than the length and mid
    // from at or past the end give an empty text; mid with a count keeps
    // count characters, or the whole rest when count is larger.
    Self left(int n) const;
    Self right(int n) const;
    Self mid(int start) const;
    Self mid(int start, int count) const;

    // --- Access. ---

    // c_str - the text ("" without buffer); valid until the next change.
    // (No implicit conversion: `s == "x"` must not compare pointers.)
    const Ch *c_str() const;
    // capacity - the usable room in characters (a multiple of 128; 0 without buffer).
    int capacity() const { return m_capacity; }
    // hasbuffer - false only after a failed allocation.
    bool hasbuffer() const { return m_buffer != nullptr; }

protected:
    string_buffer_t() = default;
    ~string_buffer_t();
    string_buffer_t(const string_buffer_t &) = delete;
    string_buffer_t &operator=(const string_buffer_t &) = delete;

    // makefirst - the first buffer, for n characters (constructors only).
    void makefirst(int n);
    // regrow - a new block for n characters holding the text (cut to the new
    // capacity); false (nothing changed) when the allocation failed.
    bool regrow(int n);
    // steal - take other's block, leaving it without buffer (moves).
    void steal(string_buffer_t &other);
    // release - free the block and clear both fields.
    void release();

    Self &self() { return static_cast<Self &>(*this); }

    Ch *m_buffer = nullptr;  // owned heap block of m_capacity + 1 characters; null after a failed allocation
    int m_capacity = 0;      // usable room; a multiple of 128, 0 without buffer
};

// Equality and ordering of two objects: false when the left one has no
// buffer; else the texts compared (characters as unsigned values).
template <class Ch, class Self>
bool operator==(const string_buffer_t<Ch, Self> &a, const string_buffer_t<Ch, Self> &b)
{
    return a.hasbuffer() && a.compare(b.c_str()) == 0;
}
template <class Ch, class Self>
bool operator<(const string_buffer_t<Ch, Self> &a, const string_buffer_t<Ch, Self> &b)
{
    return a.hasbuffer() && a.compare(b.c_str()) < 0;
}

}  // namespace velthlps
