// string_buffer.cpp - the common operations of string_c and stringw_c,
// instantiated for both.
#include "helpers/string_buffer.h"

#include "helpers/string_c.h"
#include "helpers/stringw_c.h"
#include "platform/unicode/utf8.h"
#include "platform/core/format.h"
#include "platform/core/textutil.h"

#include <cstring>
#include <mutex>
#include <new>

namespace velthlps {

namespace {

constexpr int kBlock = 128;
constexpr int kMaxCapacity = 0x7FFFFF00 / 2;  // keeps capacity + 1 characters addressable
constexpr int kFormatRoom = 512;             // room format and appendformat leave at least

// ClassLock - the process-wide allocation lock of one class, created once on
// first use (the language makes that creation race-free). When it cannot be
// made, allocation runs unlocked, which the system allocator tolerates. It
// is never destroyed: objects may be freed during static destruction.
template <class Ch>
std::mutex *ClassLock()
{
    static std::mutex *lock = new (std::nothrow) std::mutex;
    return lock;
}

// CutLength - the longest prefix of at most `limit` characters that does not
// end inside a UTF-8 sequence or a surrogate pair (limits keep text valid).
size_t CutLength(const char *s, size_t len, size_t limit)
{
    return velt::charset::Utf8CutLength(std::string_view(s, len), limit);
}
size_t CutLength(const char16_t *s, size_t len, size_t limit)
{
    return velt::charset::Utf16CutLength(std::u16string_view(s, len), limit);
}

template <class Ch>
struct Locked {
    Locked() : lock(ClassLock<Ch>()) { if (lock) lock->lock(); }
    ~Locked() { if (lock) lock->unlock(); }
    std::mutex *lock;
};

}  // namespace

template <class Ch, class Self>
string_buffer_t<Ch, Self>::~string_buffer_t()
{
    release();
}

template <class Ch, class Self>
void string_buffer_t<Ch, Self>::release()
{
    if (m_buffer) {
        Locked<Ch> guard;
        delete[] m_buffer;
    }
    m_buffer = nullptr;
    m_capacity = 0;
}

template <class Ch, class Self>
void string_buffer_t<Ch, Self>::steal(string_buffer_t &other)
{
    if (&other == this)
        return;
    release();
    m_buffer = other.m_buffer;
    m_capacity = other.m_capacity;
    other.m_buffer = nullptr;
    other.m_capacity = 0;
}

template <class Ch, class Self>
void string_buffer_t<Ch, Self>::makefirst(int n)
{
    if (!m_buffer)
        regrow(n);
}

// regrow - the block rule, allocation under the class lock, the text copied
// over bounded by the new capacity.
template <class Ch, class Self>
bool string_buffer_t<Ch, Self>::regrow(int n)
{
    if (n < 0 || n >= kMaxCapacity)
        return false;
    int capacity = (n / kBlock + 1) * kBlock;
    Locked<Ch> guard;
    Ch *block = new (std::nothrow) Ch[static_cast<size_t>(capacity) + 1]();
    if (!block)
        return false;
    if (m_buffer) {
        size_t len = velt::platform::StrLen(m_buffer);
        len = CutLength(m_buffer, len, static_cast<size_t>(capacity));
        std::memcpy(block, m_buffer, len * sizeof(Ch));
        delete[] m_buffer;
    }
    m_buffer = block;
    m_capacity = capacity;
    m_buffer[capacity] = 0;
    return true;
}

template <class Ch, class Self>
const Ch *string_buffer_t<Ch, Self>::c_str() const
{
    static const Ch empty[1] = {0};
    return m_buffer ? m_buffer : empty;
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::length() const
{
    return static_cast<int>(velt::platform::StrLen(m_buffer));
}

template <class Ch, class Self>
Self &string_buffer_t<Ch, Self>::assign(const Ch *text)
{
    size_t n = velt::platform::StrLen(text);
    if (n >= static_cast<size_t>(kMaxCapacity))
        return self();
    // A text inside this buffer (s.assign(s.c_str() + 1)) always fits, and
    // regrowing would free it.
    bool inside = m_buffer && text >= m_buffer && text <= m_buffer + m_capacity;
    if (!inside && static_cast<int>(n) >= m_capacity && !regrow(static_cast<int>(n)))
        return self();
    if (!m_buffer)
        return self();
    std::memmove(m_buffer, text ? text : m_buffer, n * sizeof(Ch));
    m_buffer[n] = 0;
    return self();
}

template <class Ch, class Self>
Self &string_buffer_t<Ch, Self>::assign_string(const Self &other)
{
    if (&other == this)
        return self();
    return assign(other.c_str());
}

template <class Ch, class Self>
Self &string_buffer_t<Ch, Self>::assign_char(Ch c)
{
    const Ch text[2] = {c, 0};
    return assign(text);
}

template <class Ch, class Self>
Self &string_buffer_t<Ch, Self>::append(const Ch *text)
{
    size_t own = velt::platform::StrLen(m_buffer);
    size_t add = velt::platform::StrLen(text);
    size_t total = own + add;
    if (add == 0 || total + 1 >= static_cast<size_t>(kMaxCapacity))
        return self();
    if (static_cast<int>(total) >= m_capacity) {
        // The text may live in this buffer, which regrowing frees: copy it.
        bool inside = m_buffer && text >= m_buffer && text <= m_buffer + m_capacity;
        if (inside) {
            Self copy(text);
            if (copy.length() != static_cast<int>(add) || !regrow(static_cast<int>(total) + 1))
                return self();
            std::memcpy(m_buffer + own, copy.c_str(), add * sizeof(Ch));
            m_buffer[total] = 0;
            return self();
        }
        if (!regrow(static_cast<int>(total) + 1))
            return self();
    }
    std::memmove(m_buffer + own, text, add * sizeof(Ch));
    m_buffer[total] = 0;
    return self();
}

template <class Ch, class Self>
Self &string_buffer_t<Ch, Self>::append_string(const Self &other)
{
    return append(other.c_str());
}

template <class Ch, class Self>
Self &string_buffer_t<Ch, Self>::append_char(Ch c)
{
    const Ch text[2] = {c, 0};
    return append(text);
}

template <class Ch, class Self>
void string_buffer_t<Ch, Self>::ensureendswith(Ch c)
{
    int n = length();
    if (n == 0 || m_buffer[n - 1] != c)
        append_char(c);
}

// format / appendformat - the text is formatted before the buffer is
// regrown, so an argument that points into this object's own text (a path
// formatted from itself) is read before regrowing frees its block.
template <class Ch, class Self>
void string_buffer_t<Ch, Self>::format(const Ch *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::basic_string<Ch> text = velt::platform::VFormatString(fmt, ap);
    va_end(ap);
    if (m_capacity <= kFormatRoom && !regrow(kFormatRoom))
        return;
    velt::platform::CopyCut(m_buffer, static_cast<size_t>(m_capacity), text);
}

template <class Ch, class Self>
void string_buffer_t<Ch, Self>::appendformat(const Ch *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::basic_string<Ch> text = velt::platform::VFormatString(fmt, ap);
    va_end(ap);
    int len = length();
    if (m_capacity - len - 1 < kFormatRoom + 1 && !regrow(len + 1 + kFormatRoom))
        return;
    velt::platform::CopyCut(m_buffer + len, static_cast<size_t>(m_capacity - len - 1), text);
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::truncate(int n)
{
    if (!m_buffer)
        return 0;
    int len = length();
    if (n >= 0 && len > n && regrow(n))
        m_buffer[CutLength(m_buffer, static_cast<size_t>(len < m_capacity ? len : m_capacity), static_cast<size_t>(n))] = 0;
    return length();
}

// getbuffer - null when the room could not be made: the caller would
// otherwise write n characters into the smaller old block.
template <class Ch, class Self>
Ch *string_buffer_t<Ch, Self>::getbuffer(int n)
{
    return regrow(n) ? m_buffer : nullptr;
}

template <class Ch, class Self>
bool string_buffer_t<Ch, Self>::reserve(int n)
{
    if (n == -1)
        n = length();
    return n >= 0 && n < kMaxCapacity && regrow(n + 1);
}

template <class Ch, class Self>
void string_buffer_t<Ch, Self>::clear()
{
    if (m_buffer)
        std::memset(m_buffer, 0, (static_cast<size_t>(m_capacity) + 1) * sizeof(Ch));
}

template <class Ch, class Self>
Ch string_buffer_t<Ch, Self>::getat(int index) const
{
    return m_buffer && index >= 0 && index < m_capacity ? m_buffer[index] : Ch(0);
}

template <class Ch, class Self>
Ch string_buffer_t<Ch, Self>::setat(int index, Ch c)
{
    if (!m_buffer || index < 0 || index >= m_capacity)
        return 0;
    m_buffer[index] = c;
    return c;
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::find(Ch c) const
{
    const Ch *p = velt::platform::StrChr(m_buffer, c);
    return p ? static_cast<int>(p - m_buffer) : -1;
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::reversefind(Ch c) const
{
    const Ch *p = velt::platform::StrRChr(m_buffer, c);
    return p ? static_cast<int>(p - m_buffer) : -1;
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::findstring(const Ch *text) const
{
    if (!m_buffer || !text)
        return -1;
    const Ch *p = velt::platform::StrStr(static_cast<const Ch *>(m_buffer), text);
    return p ? static_cast<int>(p - m_buffer) : -1;
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::compare(const Ch *text) const
{
    return m_buffer ? velt::platform::StrCmp(static_cast<const Ch *>(m_buffer), text) : 1;
}

template <class Ch, class Self>
int string_buffer_t<Ch, Self>::comparenocase(const Ch *text) const
{
    return m_buffer ? velt::platform::StrICmpAscii(static_cast<const Ch *>(m_buffer), text) : 1;
}

template <class Ch, class Self>
Self string_buffer_t<Ch, Self>::left(int n) const
{
    Self out;
    int len = length();
    if (n < 0)
        n = 0;
    if (m_buffer && n <= len) {
        out.assign(m_buffer);
        out.truncate(n);
    }
    return out;
}

template <class Ch, class Self>
Self string_buffer_t<Ch, Self>::right(int n) const
{
    Self out;
    int len = length();
    if (n < 0)
        n = 0;
    if (m_buffer && n <= len)
        out.assign(m_buffer + (len - n));
    return out;
}

template <class Ch, class Self>
Self string_buffer_t<Ch, Self>::mid(int start) const
{
    Self out;
    if (start < 0)
        start = 0;
    if (m_buffer && start < length())
        out.assign(m_buffer + start);
    return out;
}

template <class Ch, class Self>
Self string_buffer_t<Ch, Self>::mid(int start, int count) const
{
    Self out = mid(start);
    if (count < 0)
        count = 0;
    if (count <= out.length())
        out.truncate(count);
    return out;
}

template class string_buffer_t<char, string_c>;
template class string_buffer_t<char16_t, stringw_c>;

}  // namespace velthlps
