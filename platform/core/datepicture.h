// datepicture.h - dates and times as text, by picture.
//
// Pictures use the platform's letters. Date pictures: d dd (day), ddd dddd
// (day name), M MM (month), MMM MMMM (month name), y yy (two-digit year),
// yyyy (year), g gg (era, "A.D."). Time pictures: h hh (12-hour), H HH
// (24-hour), m mm, s ss, t tt ("A"/"P", "AM"/"PM"). Text in apostrophes is
// copied ('' is one apostrophe); every other character is copied as it is.
//
// The "user default locale" has fixed English (United States) pictures on
// this platform: short date "M/d/yyyy", long date "dddd, MMMM d, yyyy",
// time "h:mm:ss tt". The locale argument is accepted and ignored.
//
// The Get*Format functions follow the Win32 contract: a null time means now
// (local time); size 0 returns the characters needed, terminator included;
// the result is the characters written with the terminator, or 0 with the
// last error ERROR_INSUFFICIENT_BUFFER (too small) or
// ERROR_INVALID_PARAMETER (null buffer with a size, bad time fields).
#pragma once

#include "platform/core/localtime.h"
#include "platform/core/wintypes.h"

#include <string>

using LCID = DWORD;
enum : LCID {
    LOCALE_USER_DEFAULT = 0x0400,
    LOCALE_SYSTEM_DEFAULT = 0x0800,
};
enum : DWORD {
    DATE_SHORTDATE = 0x1,
    DATE_LONGDATE = 0x2,
    TIME_NOMINUTESORSECONDS = 0x1,
    TIME_NOSECONDS = 0x2,
    TIME_NOTIMEMARKER = 0x4,
    TIME_FORCE24HOURFORMAT = 0x8,
};

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME *date, LPCWSTR picture, LPWSTR buf, int size);
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME *date, LPCSTR picture, LPSTR buf, int size);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME *time, LPCWSTR picture, LPWSTR buf, int size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME *time, LPCSTR picture, LPSTR buf, int size);

namespace velt::platform {

// FormatDatePicture / FormatTimePicture - the picture filled from st.
std::u16string FormatDatePicture(const SYSTEMTIME &st, std::u16string_view picture);
std::u16string FormatTimePicture(const SYSTEMTIME &st, std::u16string_view picture);

}  // namespace velt::platform
