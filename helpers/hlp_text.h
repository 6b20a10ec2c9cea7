// hlp_text.h - velthlps::hlp_text_c: in-place path and text helpers and the
// two field parsers (part of velthlps::hlp_c, see hlp_c.h).
//
// Every helper comes as an ANSI (A, UTF-8 text) and a wide (W) twin with the
// same contract. Common rules:
//   - A null text, a null buffer or a size below 1 gives false (or nothing,
//     or 0) and changes nothing.
//   - `size` is the buffer's size in characters, terminator included; a
//     helper that makes a text longer refuses (false, text unchanged) what
//     would not fit, and never writes beyond it.
//   - Paths accept both separators, '\\' and '/'; a separator that a helper
//     adds is a backslash when the path already uses backslashes, else '/'.
//   - Character classes are ASCII and work on bytes as unsigned values, so
//     bytes of UTF-8 sequences are never taken for blanks, digits or letters.
//   - Case-insensitive comparisons fold A-Z only.
// Thread-safe: no state.
#pragma once

#include "platform/core/wintypes.h"

namespace velthlps {

class hlp_text_c {
public:
    // addbackslash - append a separator unless the path ends with one.
    static bool addbackslashA(char *path, int size);
    static bool addbackslashW(char16_t *path, int size);
    // removebackslash - remove one trailing separator.
    static void removebackslashA(char *path);
    static void removebackslashW(char16_t *path);
    // removefilespec - remove a trailing separator, then cut behind the last
    // separator (keeping it); a path without one gets one appended.
    static bool removefilespecA(char *path, int size);
    static bool removefilespecW(char16_t *path, int size);
    // changeextension - replace the text behind the file name's last dot by
    // the new extension (the part behind its last dot, or all of it); a name
    // without dot is left alone (true). A dot in a folder name is never taken
    // for the extension's.
    static bool changeextensionA(char *path, int size, const char *ext);
    static bool changeextensionW(char16_t *path, int size, const char16_t *ext);
    // hasextension - false for a null path or a file name without dot; true
    // for a null extension; else the extensions compared ignoring case (a
    // leading dot of ext is skipped).
    static bool hasextensionA(const char *path, const char *ext);
    static bool hasextensionW(const char16_t *path, const char16_t *ext);

    // trim, trimleft, trimright - remove white space (space, tab, CR, LF,
    // VT, FF) at both ends / at the start / at the end.
    static void trimA(char *text);
    static void trimW(char16_t *text);
    static void trimleftA(char *text);
    static void trimleftW(char16_t *text);
    static void trimrightA(char *text);
    static void trimrightW(char16_t *text);
    // TrimA, TrimLeftA, TrimRightA - the same with every character below 33
    // counted as blank; TrimA and TrimLeftA are bounded by the size.
    static void TrimA(char *text, int size);
    static void TrimW(char16_t *text, int size);
    static void TrimLeftA(char *text, int size);
    static void TrimLeftW(char16_t *text, int size);
    static void TrimRightA(char *text);
    static void TrimRightW(char16_t *text);

    // removespaces, keepdigits, keepletters - remove every white-space
    // character / keep only 0-9 / keep only A-Z and a-z.
    static void removespacesA(char *text);
    static void removespacesW(char16_t *text);
    static void keepdigitsA(char *text);
    static void keepdigitsW(char16_t *text);
    static void keeplettersA(char *text);
    static void keeplettersW(char16_t *text);
    // keepchars / removechars - keep only / remove the characters of `set`.
    static void keepcharsA(char *text, const char *set);
    static void keepcharsW(char16_t *text, const char16_t *set);
    static void removecharsA(char *text, const char *set);
    static void removecharsW(char16_t *text, const char16_t *set);
    // removeleft - remove the first n characters (n clamped to 0..length).
    static void removeleftA(char *text, int n);
    static void removeleftW(char16_t *text, int n);
    // shiftright - move the text n characters right and zero-fill the first
    // n; false (unchanged) when length + n + 1 exceeds the size.
    static bool shiftrightA(char *text, int size, int n);
    static bool shiftrightW(char16_t *text, int size, int n);

    // countchar - occurrences of c; hasletter - any A-Z or a-z; isempty -
    // null or empty.
    static int countcharA(const char *text, char c);
    static int countcharW(const char16_t *text, char16_t c);
    static bool hasletterA(const char *text);
    static bool hasletterW(const char16_t *text);
    static bool isemptyA(const char *text);
    static bool isemptyW(const char16_t *text);
    // numberfromstring - the digits of the text as a decimal number; 0
    // without digits; saturates at 4294967295 instead of wrapping.
    static DWORD numberfromstringA(const char *text);
    static DWORD numberfromstringW(const char16_t *text);

    // findnocase - first case-insensitive occurrence of `what` in text: a
    // pointer into text, or null.
    static const char *findnocaseA(const char *text, const char *what);
    static const char16_t *findnocaseW(const char16_t *text, const char16_t *what);
    // replacenocase - replace the first case-insensitive occurrence of
    // `what` by `with`; the result is copied back bounded by the size (cut at
    // a character boundary). False when `what` is empty or absent.
    static bool replacenocaseA(char *text, int size, const char *what, const char *with);
    static bool replacenocaseW(char16_t *text, int size, const char16_t *what, const char16_t *with);
    // matchpattern - same length, and each character equal or '?' in the
    // pattern (no other wildcard).
    static bool matchpatternA(const char *text, const char *pattern);
    static bool matchpatternW(const char16_t *text, const char16_t *pattern);

    // gettoken - the field `index` (from 0) of text split at `delim`, copied
    // into buf (at most size - 1 characters, terminated). When there are not
    // enough delimiters buf is zero-filled and the result is false.
    static bool gettokenA(char *buf, int size, const char *text, int index, char delim);
    static bool gettokenW(char16_t *buf, int size, const char16_t *text, int index, char16_t delim);
    // getfield - the comma-separated field `number` (from 1). Blanks before a
    // field are skipped; a field that begins with a double quote or an
    // apostrophe runs to the same quote (commas inside belong to it). The
    // field, without its quotes, is copied into buf bounded by the size.
    // False when there are fewer fields.
    static bool getfieldA(const char *text, int number, char *buf, int size);
    static bool getfieldW(const char16_t *text, int number, char16_t *buf, int size);
};

}  // namespace velthlps
