// hlp_system.cpp - date/time text, system queries, window searches, waits.
#include "helpers/hlp_system.h"

#include "platform/unicode/utf8.h"
#include "platform/core/datepicture.h"
#include "platform/core/format.h"
#include "platform/core/textutil.h"
#include "platform/kernel/wait.h"
#include "platform/ui/ui_loop.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/utsname.h>

namespace velthlps {

namespace {

// Room for the date part of getdatetimeW, terminator excluded: its buffer holds 63 characters plus
// the terminator, and FormatInto cuts a longer short date to fit.
constexpr int kMaxDateChars = 63;          // the date part of getdatetime
// Size of every fixed wide buffer here, terminator included: window titles, class names, the time
// part and the wide text behind each A helper, so at most 511 characters pass through any of them.
constexpr int kWindowTextChars = 512;      // titles and class names compared up to 511 characters
constexpr DWORD kWindowPollMs = 100;
// With the 100 ms step this gives waitforwindowW roughly 600 searches before it gives up.
constexpr DWORD kWindowWaitMs = 60000;

// The system's message texts, by Win32 error number.
struct Message {
    // The Win32 error number; MessageText matches it exactly.
    DWORD id;
    const char *text;
};
// MessageText scans this table from the top, so if a number were listed twice, its first entry
// would win.
const Message kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, "The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available for this operation."},
    {ERROR_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to a different device."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The medium is write protected."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
    {ERROR_LOCK_VIOLATION, "A part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module cannot be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure cannot be found."},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "The file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_NOT_OWNER, "The caller does not own the mutex."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted."},
    {ERROR_NOACCESS, "Invalid access to a memory location."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not respond to the start or control request in time."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED, "The service cannot be started because it is disabled."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target code page."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

// An empty result means failure to both getsystemmessage twins: the number is unknown, or a module
// was given.
std::string MessageText(DWORD id, void *module)
{
    // Modules are not searched for message tables: any non-null module gives the empty text,
    // whatever the number.
    if (module)
        return std::string();
    for (const auto &m : kMessages)
        if (m.id == id)
            return m.text;
    return std::string();
}

// StartsWithNoCase - does `text` begin with `prefix`, folding case?
bool StartsWithNoCase(const char16_t *text, const char16_t *prefix)
{
    // Only as many characters as the prefix has are compared, so "Settings Window" matches the
    // prefix "set". A text shorter than the prefix fails, because its terminator differs from the
    // prefix character at that place.
    return velt::platform::StrNICmpAscii(text, prefix, velt::platform::StrLen(prefix)) == 0;
}

// FormatInto - run a Win32-style Get*Format call (size query, then the
// text) and copy its text into buf, cut to the size.
template <class Call>
bool FormatInto(char16_t *buf, int size, Call call)
{
    // Fails before the formatter is ever called, so nothing is written.
    if (!buf || size < 1)
        return false;
    // The first call passes no buffer and asks for the length in characters, terminator included;
    // 0 or less means the formatter failed and the caller's buffer is left alone.
    int need = call(nullptr, 0);
    if (need <= 0)
        return false;
    // The buffer has exactly the asked length: the 11-character time "10:05:33 AM" gives need 12.
    std::u16string text(static_cast<size_t>(need), u'\0');
    call(text.data(), need);
    // Drops the terminator the formatter wrote, so the string's length is the text's own; in the
    // example, 11.
    text.resize(static_cast<size_t>(need - 1));
    // Copies at most size - 1 characters, not splitting a character, and always terminates buf.
    velt::platform::CopyCut(buf, static_cast<size_t>(size), text);
    return true;
}

// AnsiOf - the ANSI twin of a wide helper: its text converted, cut to the size.
template <class Wide>
bool AnsiOf(char *buf, int size, Wide wide)
{
    // The wide text always goes through this 512-unit buffer, so an A result never holds more than
    // 511 wide characters' worth, whatever the caller's size.
    char16_t text[kWindowTextChars];
    if (!buf || size < 1 || !wide(text, kWindowTextChars))
        return false;
    // One UTF-16 unit can need up to three UTF-8 bytes, so the A text may be cut where the W text
    // of the same size would not.
    velt::platform::CopyCut(buf, static_cast<size_t>(size), velt::charset::Utf16ToUtf8(text));
    return true;
}

}  // namespace

bool hlp_system_c::gettimeformatW(char16_t *buf, int size, const SYSTEMTIME *time)
{
    // The time pointer is handed to GetTimeFormatW unchanged, null included, with the user's
    // default locale and no picture of its own.
    return FormatInto(buf, size, [time](char16_t *out, int n) {
        return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, time, nullptr, out, n);
    });
}

bool hlp_system_c::getdateformatW(char16_t *buf, int size, const SYSTEMTIME *date, bool longForm)
{
    // longForm only chooses between the locale's two date pictures.
    DWORD flags = longForm ? DATE_LONGDATE : DATE_SHORTDATE;
    return FormatInto(buf, size, [date, flags](char16_t *out, int n) {
        return GetDateFormatW(LOCALE_USER_DEFAULT, flags, date, nullptr, out, n);
    });
}

bool hlp_system_c::gettimeformatA(char *buf, int size, const SYSTEMTIME *time)
{
    // The A twin always calls the W one and converts its result, so both share one formatting
    // path.
    return AnsiOf(buf, size, [time](char16_t *w, int n) { return gettimeformatW(w, n, time); });
}

bool hlp_system_c::getdateformatA(char *buf, int size, const SYSTEMTIME *date, bool longForm)
{
    return AnsiOf(buf, size, [date, longForm](char16_t *w, int n) { return getdateformatW(w, n, date, longForm); });
}

bool hlp_system_c::getdatetimeW(char16_t *buf, int size, const SYSTEMTIME *time)
{
    if (!buf || size < 1)
        return false;
    SYSTEMTIME now;
    if (!time) {
        // The date and the time come from the same reading, so a call just before midnight cannot
        // pair one day's date with the next day's time.
        GetLocalTime(&now);  // one reading for both parts
        time = &now;
    }
    char16_t date[kMaxDateChars + 1], clock[kWindowTextChars];
    // If either part fails, the whole call fails and buf is not written.
    if (!getdateformatW(date, kMaxDateChars + 1, time, false) || !gettimeformatW(clock, kWindowTextChars, time))
        return false;
    // The date, one blank and the time are joined first and then cut as one text, so a small
    // buffer loses the end of the time first.
    velt::platform::CopyCut(buf, static_cast<size_t>(size), std::u16string(date) + u" " + clock);
    return true;
}

bool hlp_system_c::getdatetimeA(char *buf, int size, const SYSTEMTIME *time)
{
    return AnsiOf(buf, size, [time](char16_t *w, int n) { return getdatetimeW(w, n, time); });
}

bool hlp_system_c::getosversion(DWORD *major, DWORD *minor, DWORD *build)
{
    // Each given output is zeroed before anything can fail, so on false every given output reads
    // 0.
    for (DWORD *p : {major, minor, build})
        if (p)
            *p = 0;
    struct utsname u{};
    if (uname(&u) != 0)
        return false;
    unsigned a = 0, b = 0, c = 0;
    // At least two numbers must parse. For "5.15.0-91-generic" this gives 5, 15 and 0; for "6.1"
    // the build stays 0.
    if (std::sscanf(u.release, "%u.%u.%u", &a, &b, &c) < 2)
        return false;
    if (major)
        *major = a;
    if (minor)
        *minor = b;
    if (build)
        *build = c;
    return true;
}

int hlp_system_c::getoskind()
{
    DWORD major = 0, minor = 0;
    // A failed read gives 0, the only value that means "unknown".
    if (!getosversion(&major, &minor, nullptr))
        return 0;
    if (major < 5)
        return 1;
    // Only the minor number separates the classes from major 5 up: 5.15 gives 8, 6.1 gives 6, 6.0
    // gives 5, and 4.19 gives 1.
    return minor == 0 ? 5 : minor == 1 ? 6 : 8;
}

bool hlp_system_c::getsystemmessageA(char *buf, int size, DWORD id, void *module)
{
    if (!buf || size < 1)
        return false;
    std::string text = MessageText(id, module);
    // An unknown number or a given module leaves buf untouched and returns false.
    if (text.empty())
        return false;
    velt::platform::CopyCut(buf, static_cast<size_t>(size), text);
    return true;
}

bool hlp_system_c::getsystemmessageW(char16_t *buf, int size, DWORD id, void *module)
{
    if (!buf || size < 1)
        return false;
    std::string text = MessageText(id, module);
    if (text.empty())
        return false;
    // The table text is UTF-8, so it is converted before the cut.
    velt::platform::CopyCut(buf, static_cast<size_t>(size), velt::charset::Utf8ToUtf16(text));
    return true;
}

HWND hlp_system_c::findwindowW(const char16_t *title, const char16_t *className)
{
    // With no criterion nothing would narrow the search, so no window is enumerated at all.
    if (!title && !className)
        return nullptr;
    // Walks the top-level windows from the desktop's first child through its siblings, in the
    // order GetWindow gives them, so the first match in that order wins.
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        // A handle can go invalid during the walk; such windows and disabled ones are skipped.
        if (!IsWindow(w) || !IsWindowEnabled(w))
            continue;
        char16_t text[kWindowTextChars];
        if (title) {
            // Clearing first makes a failed fetch compare as an empty text instead of the previous
            // window's text.
            text[0] = 0;
            GetWindowTextW(w, text, kWindowTextChars);
            if (!StartsWithNoCase(text, title))
                continue;
        }
        if (className) {
            // The same buffer is reused for the class name, so it is cleared again.
            text[0] = 0;
            GetClassNameW(w, text, kWindowTextChars);
            if (!StartsWithNoCase(text, className))
                continue;
        }
        return w;
    }
    return nullptr;
}

HWND hlp_system_c::findwindowA(const char *title, const char *className)
{
    // A null argument stays null, so its criterion is skipped; an empty text would instead be
    // passed on as an empty prefix.
    std::u16string t = title ? velt::charset::Utf8ToUtf16(title) : std::u16string();
    std::u16string c = className ? velt::charset::Utf8ToUtf16(className) : std::u16string();
    return findwindowW(title ? t.c_str() : nullptr, className ? c.c_str() : nullptr);
}

bool hlp_system_c::windowexistsW(const char16_t *title, const char16_t *className)
{
    return findwindowW(title, className) != nullptr;
}

bool hlp_system_c::windowexistsA(const char *title, const char *className)
{
    return findwindowA(title, className) != nullptr;
}

HWND hlp_system_c::waitforwindowW(const char16_t *title, const char16_t *className)
{
    // A 64-bit tick count, so the deadline does not wrap the way a 32-bit count does.
    ULONGLONG deadline = GetTickCount64() + kWindowWaitMs;
    for (;;) {
        // The search comes before the deadline test, so one search is always made, and a window
        // found on the last poll is still returned.
        if (HWND w = findwindowW(title, className))
            return w;
        if (GetTickCount64() >= deadline)
            return nullptr;
        Sleep(kWindowPollMs);
    }
}

// waitwithmessages - pump until the deadline; between messages the thread
// sleeps in the message wait instead of polling every millisecond. The
// thread of drawn windows turns their loop instead, so they keep answering.
void hlp_system_c::waitwithmessages(DWORD ms)
{
    // On the thread that draws its own windows, the UI loop does the waiting and dispatching, so
    // those windows keep answering.
    if (UiDrawsWindows()) {
        UiWaitWithMessages(0, nullptr, ms);
        return;
    }
    ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
        MSG msg;
        // Every queued message is dispatched before each wait, so none waits behind the sleep.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return;
        // deadline - now is at most ms, so it fits a DWORD. With ms 250, a drain that ends at 240
        // ms leaves a wait of at most 10 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), 0);
    }
}

void hlp_system_c::precisesleep(DWORD ms)
{
    timespec until{};
    // The monotonic clock is not moved by wall-clock changes, so those cannot lengthen or shorten
    // the sleep.
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Keeps tv_nsec below one second: 700000000 ns plus 1500 ms gives one extra second and
    // 200000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns the error number itself instead of setting errno. After a signal,
    // EINTR repeats the wait to the same absolute deadline, and any other result ends it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace velthlps
