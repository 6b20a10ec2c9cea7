// multibyte.h - the Win32-style conversion entry points, keyed by code page.
//
// The ANSI code page is UTF-8: GetACP returns 65001 and CP_ACP/CP_OEMCP
// convert as UTF-8, so A/W conversions of valid text are lossless. Any code
// page registered in charset.h can be named. Unlike the mail-side
// DecodeText, code page 0 here means the ANSI code page, not "unknown".
//
// Both functions follow the Win32 contract:
//   - srcLen -1: the source is zero-terminated and the terminator is
//     converted too (and counted in the result).
//   - dstLen 0: nothing is written; the result is the size needed.
//   - result: characters (bytes) written, or 0 on failure with the last
//     error set: ERROR_INVALID_PARAMETER (null source, negative sizes other
//     than -1, unknown code page), ERROR_INSUFFICIENT_BUFFER (dst too small;
//     dst then holds nothing useful), ERROR_NO_UNICODE_TRANSLATION (invalid
//     input with MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS).
//   - without those flags invalid input is substituted (U+FFFD, '?'), never
//     a reason to fail. An empty source (srcLen 0) gives 0 as in Win32.
#pragma once

#include "platform/charset/charset.h"

enum : DWORD {
    MB_PRECOMPOSED = 0x1,       // accepted, no effect (text stays as given)
    MB_ERR_INVALID_CHARS = 0x8,
    WC_NO_BEST_FIT_CHARS = 0x400,  // accepted, no effect (no best-fit mapping is done)
    WC_ERR_INVALID_CHARS = 0x80,
};

// GetACP - the ANSI code page: 65001 (UTF-8).
UINT GetACP();

// MultiByteToWideChar - bytes in code page cp to UTF-16 (contract above).
int MultiByteToWideChar(UINT cp, DWORD flags, const char *src, int srcLen, char16_t *dst, int dstLen);

// WideCharToMultiByte - UTF-16 to code page cp. *usedDefault (optional) is
// set when a character was substituted ('?', or U+FFFD in UTF-8). defaultChar
// must be null: the substitute is fixed (a caller's own one is refused with
// ERROR_INVALID_PARAMETER rather than silently ignored).
int WideCharToMultiByte(UINT cp, DWORD flags, const char16_t *src, int srcLen, char *dst, int dstLen,
                        const char *defaultChar, BOOL *usedDefault);
