// hlp_text.cpp - path and text helpers: one template per helper, the A and
// W twins are its two instances.
#include "helpers/hlp_text.h"

#include "platform/unicode/utf8.h"
#include "platform/core/textutil.h"

#include <string>

namespace velthlps {

namespace {

using velt::platform::StrLen;
using velt::platform::ToLowerAscii;
using velt::platform::Unit;

// Both separators are treated alike everywhere, whatever the platform.
template <class Ch>
bool IsSeparator(Ch c) { return c == '\\' || c == '/'; }

// The six C white-space characters only; no character above ASCII counts as space.
template <class Ch>
bool IsSpace(Ch c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Unit reads the character as unsigned, so UTF-8 bytes (128 and up) are never blank. The
// terminator is excluded, so a trim can never step over it.
template <class Ch>
bool IsBlankBelow33(Ch c) { return c != 0 && Unit(c) < 33; }

template <class Ch>
bool IsDigit(Ch c) { return c >= '0' && c <= '9'; }

template <class Ch>
bool IsLetter(Ch c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// LastSeparator - index of the last separator, or -1.
template <class Ch>
long LastSeparator(const Ch *path)
{
    // Scans to the terminator and keeps the last hit: "a/b\\c" gives 3.
    long last = -1;
    for (long i = 0; path[i]; ++i)
        if (IsSeparator(path[i]))
            last = i;
    return last;
}

// SeparatorOf - the separator a path already uses: '\\' when it has one, else '/'.
template <class Ch>
Ch SeparatorOf(const Ch *path)
{
    // One backslash anywhere decides the style, even in a path that also has slashes.
    for (; *path; ++path)
        if (*path == '\\')
            return '\\';
    return '/';
}

// CutLength - the longest prefix of n characters that fits `room`, not
// splitting a character.
size_t CutLength(const char *s, size_t n, size_t room)
{
    // A cut that would split a UTF-8 sequence ends before that sequence starts.
    return velt::charset::Utf8CutLength(std::string_view(s, n), room);
}
// The UTF-16 form of the cut; it does not split a surrogate pair.
size_t CutLength(const char16_t *s, size_t n, size_t room)
{
    return velt::charset::Utf16CutLength(std::u16string_view(s, n), room);
}

// Keep - remove every character for which keep() is false, in place.
template <class Ch, class Pred>
void Keep(Ch *text, Pred keep)
{
    // Null text is ignored rather than reported, since Keep returns nothing.
    if (!text)
        return;
    // out never passes p, so the compaction can run in place: "a b c" with spaces removed becomes
    // "abc".
    Ch *out = text;
    for (Ch *p = text; *p; ++p)
        if (keep(*p))
            *out++ = *p;
    *out = 0;
}

// AddSeparator - append sep unless the path ends with a separator.
template <class Ch>
bool AddSeparator(Ch *path, int size, Ch sep)
{
    size_t n = StrLen(path);
    // A path that already ends with either separator counts as done, even if it is the other
    // style.
    if (n > 0 && IsSeparator(path[n - 1]))
        return true;
    // Needs room for the separator and the terminator: "C:\\dir" is 6 characters, so it needs size
    // 8 or more.
    if (n + 2 > static_cast<size_t>(size))
        return false;
    path[n] = sep;
    path[n + 1] = 0;
    return true;
}

template <class Ch>
bool AddBackslash(Ch *path, int size)
{
    if (!path || size < 1)
        return false;
    // The style is read from the path before anything is appended.
    return AddSeparator(path, size, SeparatorOf(path));
}

template <class Ch>
void RemoveBackslash(Ch *path)
{
    if (!path)
        return;
    size_t n = StrLen(path);
    // Only one separator goes: "a//" becomes "a/".
    if (n > 0 && IsSeparator(path[n - 1]))
        path[n - 1] = 0;
}

template <class Ch>
bool RemoveFileSpec(Ch *path, int size)
{
    if (!path || size < 1)
        return false;
    // The separator style is the path's own, seen before its trailing one
    // goes: a drive root with a backslash keeps its backslash.
    Ch sep = SeparatorOf(path);
    RemoveBackslash(path);
    // Searched after the trailing separator went, so "C:\\dir\\sub\\" cuts to "C:\\dir\\".
    long last = LastSeparator(path);
    // A path with no separator left gets one appended: "C:" becomes "C:\\" when the style was a
    // backslash, and "name" becomes "name/".
    if (last < 0)
        return AddSeparator(path, size, sep);
    path[last + 1] = 0;
    return true;
}

template <class Ch>
bool ChangeExtension(Ch *path, int size, const Ch *ext)
{
    if (!path || !ext || size < 1)
        return false;
    // The dot must be in the file name, behind the last separator.
    long dot = -1;
    // The search starts behind the last separator, so in "a.b/c" there is no dot and the path
    // stays unchanged, with true.
    for (long i = LastSeparator(path) + 1; path[i]; ++i)
        if (path[i] == '.')
            dot = i;
    if (dot < 0)
        return true;
    // Only the part behind ext's last dot is used: ".log" gives "log" and "tar.gz" gives "gz".
    const Ch *newExt = ext;
    for (const Ch *p = ext; *p; ++p)
        if (*p == '.')
            newExt = p + 1;
    size_t n = StrLen(newExt);
    // The extension, the dot and the terminator must fit: for "dir/file.txt" with "log", 8 + 1 + 3
    // + 1 = 13 characters of room are needed.
    if (static_cast<size_t>(dot) + 1 + n + 1 > static_cast<size_t>(size))
        return false;
    // The copy includes the terminator, so a shorter extension leaves no old characters behind.
    for (size_t i = 0; i <= n; ++i)
        path[dot + 1 + static_cast<long>(i)] = newExt[i];
    return true;
}

template <class Ch>
bool HasExtension(const Ch *path, const Ch *ext)
{
    if (!path)
        return false;
    const Ch *dot = nullptr;
    // Only the file name is scanned, and the last dot wins: "a.tar.gz" has the extension "gz".
    for (const Ch *p = path + LastSeparator(path) + 1; *p; ++p)
        if (*p == '.')
            dot = p;
    if (!dot)
        return false;
    if (!ext)
        return true;
    if (*ext == '.')
        ++ext;
    // A name ending in a dot has an empty extension, which equals only an empty ext.
    return velt::platform::StrICmpAscii(dot + 1, ext) == 0;
}

template <class Ch, class Pred>
void TrimLeftBy(Ch *text, size_t size, Pred blank)
{
    size_t n = StrLen(text);
    // Unbounded callers pass the largest size_t, so this clamp only applies to TrimLeftA and
    // TrimLeftW.
    if (n >= size)
        n = size - 1;  // a text without terminator in its buffer: work within it
    size_t skip = 0;
    while (skip < n && blank(text[skip]))
        ++skip;
    if (skip == 0)
        return;
    // Moves the rest down, then terminates at n - skip: "  ab" becomes "ab". When every character
    // is blank, skip equals n and the text becomes empty.
    for (size_t i = skip; i < n; ++i)
        text[i - skip] = text[i];
    text[n - skip] = 0;
}

template <class Ch, class Pred>
void TrimRightBy(Ch *text, Pred blank)
{
    size_t n = StrLen(text);
    // Every removed character is zeroed, not just the last one.
    while (n > 0 && blank(text[n - 1]))
        text[--n] = 0;
}

template <class Ch>
void RemoveLeft(Ch *text, int n)
{
    if (!text || n <= 0)
        return;
    size_t len = StrLen(text);
    // n is clamped to the length: "abcdef" with 2 gives "cdef", and with 10 gives "".
    size_t k = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
    // The terminator is moved too, since i runs up to len.
    for (size_t i = k; i <= len; ++i)
        text[i - k] = text[i];
}

template <class Ch>
bool ShiftRight(Ch *text, int size, int n)
{
    if (!text || size < 1 || n < 0)
        return false;
    size_t len = StrLen(text);
    // The text, the n new characters and the terminator must fit: "ab" with n 2 needs size 5.
    if (len + static_cast<size_t>(n) + 1 > static_cast<size_t>(size))
        return false;
    // Copies from the end, terminator first, so the overlapping move never overwrites a character
    // before reading it.
    for (size_t i = len + 1; i-- > 0;)
        text[i + static_cast<size_t>(n)] = text[i];
    // The leading n characters become terminators, so the text reads as empty until the caller
    // fills them.
    for (int i = 0; i < n; ++i)
        text[i] = 0;
    return true;
}

template <class Ch>
int CountChar(const Ch *text, Ch c)
{
    int count = 0;
    for (; text && *text; ++text)
        if (*text == c)
            ++count;
    return count;
}

template <class Ch>
bool HasLetter(const Ch *text)
{
    for (; text && *text; ++text)
        if (IsLetter(*text))
            return true;
    return false;
}

template <class Ch>
DWORD NumberFromString(const Ch *text)
{
    unsigned long long v = 0;
    for (; text && *text; ++text) {
        // Non-digits are skipped, not taken as an end: "a1-2b3" gives 123.
        if (!IsDigit(*text))
            continue;
        v = v * 10 + static_cast<unsigned>(*text - '0');
        // Checked after each digit. v is at most 4294967295 before the next step, so v * 10 + 9
        // cannot overflow 64 bits. "4294967296" saturates.
        if (v > 0xFFFFFFFFULL)
            return 0xFFFFFFFFu;
    }
    return static_cast<DWORD>(v);
}

template <class Ch>
const Ch *FindNoCase(const Ch *text, const Ch *what)
{
    if (!text || !what)
        return nullptr;
    // Passes the case flag to StrStr and returns its pointer into text unchanged.
    return velt::platform::StrStr(text, what, true);
}

template <class Ch>
bool ReplaceNoCase(Ch *text, int size, const Ch *what, const Ch *with)
{
    if (!text || size < 1 || !what || !*what)
        return false;
    const Ch *at = FindNoCase(static_cast<const Ch *>(text), what);
    if (!at)
        return false;
    // The result is built in a separate string: the text before the match, then with (a null with
    // just deletes), then the rest behind the match.
    std::basic_string<Ch> result(text, static_cast<size_t>(at - text));
    if (with)
        result += with;
    result += at + StrLen(what);
    // A longer result is cut to size - 1 at a character boundary, not refused: "Hello World" with
    // "WORLD" replaced by "there" fits in size 12.
    size_t n = CutLength(result.c_str(), result.size(), static_cast<size_t>(size) - 1);
    for (size_t i = 0; i < n; ++i)
        text[i] = result[i];
    text[n] = 0;
    return true;
}

template <class Ch>
bool MatchPattern(const Ch *text, const Ch *pattern)
{
    // Lengths are compared first, so the loop can advance both pointers together. Non-'?'
    // characters must match exactly, case included: "a?c" matches "abc" but not "abcd".
    if (!text || !pattern || StrLen(text) != StrLen(pattern))
        return false;
    for (; *text; ++text, ++pattern)
        if (*pattern != '?' && *pattern != *text)
            return false;
    return true;
}

template <class Ch>
bool GetToken(Ch *buf, int size, const Ch *text, int index, Ch delim)
{
    if (!buf || size < 1 || !text || index < 0)
        return false;
    const Ch *p = text;
    for (int skipped = 0; skipped < index; ++skipped) {
        // Each step skips one token and its delimiter: for "a;b;c" and index 1, p ends at "b".
        while (*p && *p != delim)
            ++p;
        if (!*p) {
            // Running out of delimiters zero-fills the whole buffer, all size characters.
            for (int i = 0; i < size; ++i)
                buf[i] = 0;
            return false;
        }
        ++p;
    }
    size_t n = 0;
    // The token ends at the next delimiter or the end, so "a;b;" with index 2 gives an empty
    // token, and true.
    while (p[n] && p[n] != delim)
        ++n;
    n = CutLength(p, n, static_cast<size_t>(size) - 1);
    for (size_t i = 0; i < n; ++i)
        buf[i] = p[i];
    buf[n] = 0;
    return true;
}

template <class Ch>
bool GetField(const Ch *text, int number, Ch *buf, int size)
{
    if (!text || !buf || size < 1 || number < 1)
        return false;
    const Ch *p = text;
    for (int field = 1;; ++field) {
        // Only spaces and tabs before a field are skipped; trailing blanks of an unquoted field
        // stay, so "x , y" gives "x " as field 1.
        while (*p == ' ' || *p == '\t')
            ++p;
        const Ch *start = p;
        const Ch *end;
        if (*p == '"' || *p == '\'') {
            Ch quote = *p;
            // A missing closing quote runs the field to the end of the text.
            start = ++p;
            while (*p && *p != quote)
                ++p;
            end = p;
            // Anything between the closing quote and the comma is dropped, so `"a,b" z,` gives
            // a,b.
            while (*p && *p != ',')  // the next comma follows the closing quote
                ++p;
        } else {
            while (*p && *p != ',')
                ++p;
            end = p;
        }
        if (field == number) {
            size_t n = CutLength(start, static_cast<size_t>(end - start), static_cast<size_t>(size) - 1);
            for (size_t i = 0; i < n; ++i)
                buf[i] = start[i];
            buf[n] = 0;
            return true;
        }
        // The text ended before field `number` was reached.
        if (!*p)
            return false;
        ++p;  // behind the comma
    }
}

}  // namespace

bool hlp_text_c::addbackslashA(char *path, int size) { return AddBackslash(path, size); }
bool hlp_text_c::addbackslashW(char16_t *path, int size) { return AddBackslash(path, size); }
void hlp_text_c::removebackslashA(char *path) { RemoveBackslash(path); }
void hlp_text_c::removebackslashW(char16_t *path) { RemoveBackslash(path); }
bool hlp_text_c::removefilespecA(char *path, int size) { return RemoveFileSpec(path, size); }
bool hlp_text_c::removefilespecW(char16_t *path, int size) { return RemoveFileSpec(path, size); }
bool hlp_text_c::changeextensionA(char *path, int size, const char *ext) { return ChangeExtension(path, size, ext); }
bool hlp_text_c::changeextensionW(char16_t *path, int size, const char16_t *ext)
{
    return ChangeExtension(path, size, ext);
}
bool hlp_text_c::hasextensionA(const char *path, const char *ext) { return HasExtension(path, ext); }
bool hlp_text_c::hasextensionW(const char16_t *path, const char16_t *ext) { return HasExtension(path, ext); }

// Trims the right end first, so the left shift then moves fewer characters.
void hlp_text_c::trimA(char *text) { trimrightA(text), trimleftA(text); }
void hlp_text_c::trimW(char16_t *text) { trimrightW(text), trimleftW(text); }
// Passing the largest size_t as size makes TrimLeftBy unbounded.
void hlp_text_c::trimleftA(char *text) { if (text) TrimLeftBy(text, static_cast<size_t>(-1), IsSpace<char>); }
void hlp_text_c::trimleftW(char16_t *text) { if (text) TrimLeftBy(text, static_cast<size_t>(-1), IsSpace<char16_t>); }
void hlp_text_c::trimrightA(char *text) { if (text) TrimRightBy(text, IsSpace<char>); }
void hlp_text_c::trimrightW(char16_t *text) { if (text) TrimRightBy(text, IsSpace<char16_t>); }
void hlp_text_c::TrimA(char *text, int size)
{
    // A null text is caught inside both trims; size below 1 skips both.
    if (size >= 1)
        TrimRightA(text), TrimLeftA(text, size);
}
void hlp_text_c::TrimW(char16_t *text, int size)
{
    if (size >= 1)
        TrimRightW(text), TrimLeftW(text, size);
}
void hlp_text_c::TrimLeftA(char *text, int size)
{
    if (text && size >= 1)
        TrimLeftBy(text, static_cast<size_t>(size), IsBlankBelow33<char>);
}
void hlp_text_c::TrimLeftW(char16_t *text, int size)
{
    if (text && size >= 1)
        TrimLeftBy(text, static_cast<size_t>(size), IsBlankBelow33<char16_t>);
}
void hlp_text_c::TrimRightA(char *text) { if (text) TrimRightBy(text, IsBlankBelow33<char>); }
void hlp_text_c::TrimRightW(char16_t *text) { if (text) TrimRightBy(text, IsBlankBelow33<char16_t>); }

// White space is the six characters of IsSpace, not every character below 33 as for TrimA.
void hlp_text_c::removespacesA(char *text) { Keep(text, [](char c) { return !IsSpace(c); }); }
void hlp_text_c::removespacesW(char16_t *text) { Keep(text, [](char16_t c) { return !IsSpace(c); }); }
void hlp_text_c::keepdigitsA(char *text) { Keep(text, IsDigit<char>); }
void hlp_text_c::keepdigitsW(char16_t *text) { Keep(text, IsDigit<char16_t>); }
void hlp_text_c::keeplettersA(char *text) { Keep(text, IsLetter<char>); }
void hlp_text_c::keeplettersW(char16_t *text) { Keep(text, IsLetter<char16_t>); }
void hlp_text_c::keepcharsA(char *text, const char *set)
{
    // A null set leaves the text unchanged, instead of emptying it.
    if (set)
        Keep(text, [set](char c) { return velt::platform::StrChr(set, c) != nullptr; });
}
void hlp_text_c::keepcharsW(char16_t *text, const char16_t *set)
{
    if (set)
        Keep(text, [set](char16_t c) { return velt::platform::StrChr(set, c) != nullptr; });
}
void hlp_text_c::removecharsA(char *text, const char *set)
{
    if (set)
        Keep(text, [set](char c) { return velt::platform::StrChr(set, c) == nullptr; });
}
void hlp_text_c::removecharsW(char16_t *text, const char16_t *set)
{
    if (set)
        Keep(text, [set](char16_t c) { return velt::platform::StrChr(set, c) == nullptr; });
}
void hlp_text_c::removeleftA(char *text, int n) { RemoveLeft(text, n); }
void hlp_text_c::removeleftW(char16_t *text, int n) { RemoveLeft(text, n); }
bool hlp_text_c::shiftrightA(char *text, int size, int n) { return ShiftRight(text, size, n); }
bool hlp_text_c::shiftrightW(char16_t *text, int size, int n) { return ShiftRight(text, size, n); }

int hlp_text_c::countcharA(const char *text, char c) { return CountChar(text, c); }
int hlp_text_c::countcharW(const char16_t *text, char16_t c) { return CountChar(text, c); }
bool hlp_text_c::hasletterA(const char *text) { return HasLetter(text); }
bool hlp_text_c::hasletterW(const char16_t *text) { return HasLetter(text); }
// Null and "" both count as empty.
bool hlp_text_c::isemptyA(const char *text) { return !text || !*text; }
bool hlp_text_c::isemptyW(const char16_t *text) { return !text || !*text; }
DWORD hlp_text_c::numberfromstringA(const char *text) { return NumberFromString(text); }
DWORD hlp_text_c::numberfromstringW(const char16_t *text) { return NumberFromString(text); }

const char *hlp_text_c::findnocaseA(const char *text, const char *what) { return FindNoCase(text, what); }
const char16_t *hlp_text_c::findnocaseW(const char16_t *text, const char16_t *what) { return FindNoCase(text, what); }
bool hlp_text_c::replacenocaseA(char *text, int size, const char *what, const char *with)
{
    return ReplaceNoCase(text, size, what, with);
}
bool hlp_text_c::replacenocaseW(char16_t *text, int size, const char16_t *what, const char16_t *with)
{
    return ReplaceNoCase(text, size, what, with);
}
bool hlp_text_c::matchpatternA(const char *text, const char *pattern) { return MatchPattern(text, pattern); }
bool hlp_text_c::matchpatternW(const char16_t *text, const char16_t *pattern) { return MatchPattern(text, pattern); }

bool hlp_text_c::gettokenA(char *buf, int size, const char *text, int index, char delim)
{
    return GetToken(buf, size, text, index, delim);
}
bool hlp_text_c::gettokenW(char16_t *buf, int size, const char16_t *text, int index, char16_t delim)
{
    return GetToken(buf, size, text, index, delim);
}
bool hlp_text_c::getfieldA(const char *text, int number, char *buf, int size) { return GetField(text, number, buf, size); }
bool hlp_text_c::getfieldW(const char16_t *text, int number, char16_t *buf, int size)
{
    return GetField(text, number, buf, size);
}

}  // namespace velthlps
