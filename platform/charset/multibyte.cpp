// multibyte.cpp - MultiByteToWideChar / WideCharToMultiByte over the
// converter table.
#include "platform/charset/multibyte.h"

#include "platform/charset/builtin_codecs.h"
#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"

#include <cstring>

namespace {

// CP_ACP and CP_OEMCP convert exactly as CP_UTF8, so code page 0 here never reaches the guessing
// decoder that DecodeText uses for it.
bool IsAnsi(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_UTF8; }

// CopyOut - the common tail of both functions: size query, room check, copy.
template <class Ch>
int CopyOut(const std::basic_string<Ch> &text, Ch *dst, int dstLen)
{
    // The count is returned as an int, so a result above 0x7FFFFFFF units is refused.
    if (text.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int n = static_cast<int>(text.size());
    if (dstLen == 0)
        return n;
    // Nothing is copied when the room is short: four characters into dstLen 3 give 0 with
    // ERROR_INSUFFICIENT_BUFFER.
    if (n > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, text.data(), text.size() * sizeof(Ch));
    return n;
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int MultiByteToWideChar(UINT cp, DWORD flags, const char *src, int srcLen, char16_t *dst, int dstLen)
{
    // Sanity checks.
    if (!src || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted and converted: "h" plus a two-byte character gives n 4 and
    // three UTF-16 units.
    size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    if (n == 0)
        return 0;

    // Convert. Code pages without a converter are refused here: Win32
    // callers name code pages on purpose, and a guess would hide the error.
    std::unique_ptr<velt::charset::Decoder> d;
    // IsCodePageConvertible is asked first because MakeDecoder never returns null and would give
    // an unregistered code page the guessing decoder.
    if (IsAnsi(cp))
        d = velt::charset::MakeUtf8Decoder(CP_UTF8);
    else if (velt::charset::IsCodePageConvertible(cp))
        d = velt::charset::MakeDecoder(cp);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string out;
    d->Decode(src, n, out);
    // The source is one block, so only Finish substitutes a sequence cut at its end.
    d->Finish(out);
    // The flag is judged after the full conversion, so one substitution anywhere fails the call.
    if ((flags & MB_ERR_INVALID_CHARS) && d->substitutions() > 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return CopyOut(out, dst, dstLen);
}

int WideCharToMultiByte(UINT cp, DWORD flags, const char16_t *src, int srcLen, char *dst, int dstLen,
                        const char *defaultChar, BOOL *usedDefault)
{
    // Sanity checks.
    if (usedDefault)
        *usedDefault = FALSE;
    // usedDefault is cleared before any check, so it reads FALSE after every failure.
    if (!src || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) || defaultChar) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = srcLen == -1 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<size_t>(srcLen);
    if (n == 0)
        return 0;

    // Convert.
    std::unique_ptr<velt::charset::Encoder> e = velt::charset::MakeEncoder(IsAnsi(cp) ? CP_UTF8 : cp);
    if (!e) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    e->Encode(src, n, out);
    e->Finish(out);
    // The count covers '?' and U+FFFD alike, so either one sets usedDefault or fails a strict
    // call.
    if (e->substitutions() > 0) {
        if (flags & WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        if (usedDefault)
            *usedDefault = TRUE;
    }
    return CopyOut(out, dst, dstLen);
}
