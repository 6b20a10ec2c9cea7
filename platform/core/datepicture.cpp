// datepicture.cpp - date and time pictures and the Get*Format functions.
#include "platform/core/datepicture.h"

#include "platform/unicode/utf8.h"
#include "platform/core/lasterror.h"

#include <cstring>

namespace {

const char *const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// Widens each byte to one UTF-16 unit with no decoding, so callers pass ASCII text only: digits,
// day and month names, era and markers.
void Put(std::u16string &out, const char *ascii)
{
    for (; *ascii; ++ascii)
        out.push_back(static_cast<char16_t>(*ascii));
}

// Zero-pads on the left to at least `digits` and never truncates: 7 with 2 gives "07", 2024 with 2
// gives "2024", 999 with 4 gives "0999".
void PutNumber(std::u16string &out, unsigned value, int digits)
{
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < digits)
        s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    Put(out, s.c_str());
}

// Fill - walk the picture; `letter` fills a run of one picture letter and
// returns false for letters that the picture kind does not know.
template <class Letter>
std::u16string Fill(std::u16string_view picture, Letter letter)
{
    std::u16string out;
    // i advances inside each branch rather than in the loop header, because one step consumes one
    // unit, two units or a whole run.
    for (size_t i = 0; i < picture.size();) {
        char16_t c = picture[i];
        if (c == u'\'' && i + 1 < picture.size() && picture[i + 1] == u'\'') {
            out.push_back(u'\'');  // '' outside quotes is one apostrophe too
            i += 2;
            continue;
        }
        if (c == u'\'') {
            // Quoted text; '' inside it is one apostrophe.
            ++i;
            // An unterminated quote copies everything up to the end of the picture.
            while (i < picture.size()) {
                if (picture[i] == u'\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        out.push_back(u'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out.push_back(picture[i++]);
            }
            continue;
        }
        // Counts repeats of c, so "MMMM" reaches the callback as one letter with run 4, while
        // "d-d" gives two runs of 1 with the '-' copied between them.
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        // When the callback declines, only the first unit is copied; the next pass counts the rest
        // of the run again and copies it the same way.
        if (letter(out, c, run))
            i += run;
        else
            out.push_back(picture[i++]);
    }
    return out;
}

// ValidTime - the fields a picture reads; wDayOfWeek is not one of them
// (DayOfWeek computes it), so a caller's unset value does not fail the call.
bool ValidTime(const SYSTEMTIME &st)
{
    // The month range keeps the wMonth - 1 indexes into kMonthNames and the DayOfWeek table in
    // bounds; wMilliseconds is read by neither picture kind.
    return st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31 && st.wHour <= 23 &&
           st.wMinute <= 59 && st.wSecond <= 59;
}

// DayOfWeek - from the date itself (callers often leave wDayOfWeek unset).
unsigned DayOfWeek(const SYSTEMTIME &st)
{
    static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the previous year, so a leap day falls before them.
    // Worked example 2024-03-15: y = 2024, and 2024 + 506 - 20 + 5 + t[2] (2) + 15 = 2532; 2532 %
    // 7 = 5, which is "Friday" in kDayNames.
    int y = st.wYear - (st.wMonth < 3 ? 1 : 0);
    return static_cast<unsigned>((y + y / 4 - y / 100 + y / 400 + t[st.wMonth - 1] + st.wDay) % 7);
}

// Deliver - the Win32 result convention for a finished text.
template <class Ch>
int DeliverAs(const std::basic_string<Ch> &text, Ch *buf, int size)
{
    // need counts the terminator, so "1/5/2024" (8 units) needs 9; size 0 is a query and writes
    // nothing.
    int need = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return need;
    // A short buffer is left untouched and the call reports 0.
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buf, text.c_str(), static_cast<size_t>(need) * sizeof(Ch));
    return need;
}

int Deliver(const std::u16string &text, LPWSTR buf, int size) { return DeliverAs(text, buf, size); }
// The narrow variant delivers UTF-8, so need and size count bytes of the converted text, not
// UTF-16 units.
int Deliver(const std::u16string &text, LPSTR buf, int size)
{
    return DeliverAs(velt::charset::Utf16ToUtf8(text), buf, size);
}

// Prepare - check the arguments and resolve "now"; false with the last error set.
template <class Ch>
bool Prepare(const SYSTEMTIME *given, Ch *buf, int size, SYSTEMTIME *st)
{
    // A negative size fails, and so does a non-zero size with no buffer; size 0 with a null buffer
    // is the length query.
    if (size < 0 || (size > 0 && !buf)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Validation runs after the time is chosen, so it also covers the fields from GetLocalTime.
    if (given)
        *st = *given;
    else
        GetLocalTime(st);
    if (!ValidTime(*st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

std::u16string TimePicture(DWORD flags, LPCWSTR picture)
{
    // A caller's picture wins, and the flags are then not consulted at all.
    if (picture)
        return picture;
    // With no minutes or seconds only the hour remains: the 24-hour form is two digits ("HH"), the
    // 12-hour form one digit.
    if (flags & TIME_NOMINUTESORSECONDS)
        return flags & TIME_FORCE24HOURFORMAT ? u"HH" : flags & TIME_NOTIMEMARKER ? u"h" : u"h tt";
    // Worked example: flags 0 give "h:mm:ss tt"; TIME_NOSECONDS | TIME_FORCE24HOURFORMAT give
    // "H:mm".
    std::u16string p = flags & TIME_FORCE24HOURFORMAT ? u"H:mm" : u"h:mm";
    if (!(flags & TIME_NOSECONDS))
        p += u":ss";
    // The marker is added only when neither TIME_NOTIMEMARKER nor TIME_FORCE24HOURFORMAT is set.
    if (!(flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)))
        p += u" tt";
    return p;
}

}  // namespace

namespace velt::platform {

std::u16string FormatDatePicture(const SYSTEMTIME &st, std::u16string_view picture)
{
    // Each letter run is mapped by its length; a run longer than the largest form uses that form,
    // so "ddddd" prints the full day name and "yyy" the four-digit year.
    return Fill(picture, [&st](std::u16string &out, char16_t c, size_t run) {
        switch (c) {
        case u'd':
            // The day name comes from DayOfWeek, not wDayOfWeek; ddd takes the first three bytes
            // of the English name.
            if (run <= 2)
                PutNumber(out, st.wDay, static_cast<int>(run));
            else if (run == 3)
                out += velt::charset::Utf8ToUtf16(std::string(kDayNames[DayOfWeek(st)], 3));
            else
                Put(out, kDayNames[DayOfWeek(st)]);
            return true;
        case u'M':
            if (run <= 2)
                PutNumber(out, st.wMonth, static_cast<int>(run));
            else if (run == 3)
                out += velt::charset::Utf8ToUtf16(std::string(kMonthNames[st.wMonth - 1], 3));
            else
                Put(out, kMonthNames[st.wMonth - 1]);
            return true;
        case u'y':
            // Two-digit years come from wYear % 100, so 2005 prints "05" with "yy" and "5" with
            // "y".
            if (run <= 2)
                PutNumber(out, st.wYear % 100u, static_cast<int>(run));
            else
                PutNumber(out, st.wYear, 4);
            return true;
        // The era is the same fixed text for any run length of g.
        case u'g':
            Put(out, "A.D.");
            return true;
        default:
            return false;
        }
    });
}

std::u16string FormatTimePicture(const SYSTEMTIME &st, std::u16string_view picture)
{
    return Fill(picture, [&st](std::u16string &out, char16_t c, size_t run) {
        // Time fields have only one- and two-digit forms; a run of two or more pads to two digits,
        // so "mmm" behaves like "mm".
        int digits = run >= 2 ? 2 : 1;
        switch (c) {
        case u'h':
            // Hours 0 and 12 both print 12, and 13 prints 1; so 0:05 with "h:mm tt" gives "12:05
            // AM".
            PutNumber(out, st.wHour % 12 == 0 ? 12u : st.wHour % 12u, digits);
            return true;
        case u'H':
            PutNumber(out, st.wHour, digits);
            return true;
        case u'm':
            PutNumber(out, st.wMinute, digits);
            return true;
        case u's':
            PutNumber(out, st.wSecond, digits);
            return true;
        case u't':
            Put(out, st.wHour < 12 ? (run >= 2 ? "AM" : "A") : (run >= 2 ? "PM" : "P"));
            return true;
        // Any other letter is copied literally by Fill.
        default:
            return false;
        }
    });
}

}  // namespace velt::platform

int GetDateFormatW(LCID, DWORD flags, const SYSTEMTIME *date, LPCWSTR picture, LPWSTR buf, int size)
{
    SYSTEMTIME st;
    if (!Prepare(date, buf, size, &st))
        return 0;
    // The locale is unused; a null picture takes the long form only with DATE_LONGDATE, so
    // DATE_SHORTDATE and no flags both give "M/d/yyyy".
    std::u16string p = picture ? picture : flags & DATE_LONGDATE ? u"dddd, MMMM d, yyyy" : u"M/d/yyyy";
    return Deliver(velt::platform::FormatDatePicture(st, p), buf, size);
}

int GetDateFormatA(LCID, DWORD flags, const SYSTEMTIME *date, LPCSTR picture, LPSTR buf, int size)
{
    SYSTEMTIME st;
    if (!Prepare(date, buf, size, &st))
        return 0;
    // The narrow picture is read as UTF-8 and widened, so both variants share one formatter.
    std::u16string p = picture ? velt::charset::Utf8ToUtf16(picture)
                               : flags & DATE_LONGDATE ? u"dddd, MMMM d, yyyy" : u"M/d/yyyy";
    return Deliver(velt::platform::FormatDatePicture(st, p), buf, size);
}

int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME *time, LPCWSTR picture, LPWSTR buf, int size)
{
    SYSTEMTIME st;
    if (!Prepare(time, buf, size, &st))
        return 0;
    // The flags matter only when picture is null, through TimePicture.
    return Deliver(velt::platform::FormatTimePicture(st, TimePicture(flags, picture)), buf, size);
}

int GetTimeFormatA(LCID, DWORD flags, const SYSTEMTIME *time, LPCSTR picture, LPSTR buf, int size)
{
    SYSTEMTIME st;
    if (!Prepare(time, buf, size, &st))
        return 0;
    // The narrow picture is widened from UTF-8, as in GetDateFormatA.
    std::u16string p = picture ? velt::charset::Utf8ToUtf16(picture) : TimePicture(flags, nullptr);
    return Deliver(velt::platform::FormatTimePicture(st, p), buf, size);
}
