// hlp_system.h - velthlps::hlp_system_c: dates and times as text, system
// queries, window searches and waits (part of velthlps::hlp_c).
//
// Common rules: a null buffer or a size below 1 gives false and writes
// nothing; texts are cut to the size at a character boundary and always
// terminated. Every helper may be called from any thread.
#pragma once

#include "platform/core/localtime.h"
#include "platform/window/window.h"

namespace velthlps {

class hlp_system_c {
public:
    // gettimeformat - the time (null: now, local) in the default time
    // picture ("h:mm:ss tt"). getdateformat - the date (null: today) in the
    // short ("M/d/yyyy") or, with longForm, the long date picture.
    static bool gettimeformatA(char *buf, int size, const SYSTEMTIME *time);
    static bool gettimeformatW(char16_t *buf, int size, const SYSTEMTIME *time);
    static bool getdateformatA(char *buf, int size, const SYSTEMTIME *date, bool longForm);
    static bool getdateformatW(char16_t *buf, int size, const SYSTEMTIME *date, bool longForm);
    // getdatetime - the short date (at most 63 characters), one blank, the
    // time; of `time`, or of now when it is null.
    static bool getdatetimeA(char *buf, int size, const SYSTEMTIME *time = nullptr);
    static bool getdatetimeW(char16_t *buf, int size, const SYSTEMTIME *time = nullptr);

    // getosversion - the kernel's version as major, minor and build (each
    // out pointer optional, zeroed first); true (the platform counts as the
    // NT family). getoskind - the version class of that: 1 (major below 5),
    // 5 (minor 0), 6 (minor 1), else 8; 0 when the version cannot be read.
    static bool getosversion(DWORD *major, DWORD *minor, DWORD *build);
    static int getoskind();

    // getsystemmessage - the text of a Win32 error number, without CR and
    // LF, copied bounded by the size. False for an unknown number and for a
    // module (there are no message tables in modules here).
    static bool getsystemmessageA(char *buf, int size, DWORD id, void *module);
    static bool getsystemmessageW(char16_t *buf, int size, DWORD id, void *module);

    // findwindow - the first enabled top-level window whose title (when one
    // is given) and class name (when one is given) begin with the given texts,
    // ignoring case (the first 511 characters are compared); null when none,
    // or when neither text is given. windowexists - findwindow is not null.
    // waitforwindow - findwindow every 100 ms for up to 60000 ms.
    static HWND findwindowW(const char16_t *title, const char16_t *className);
    static HWND findwindowA(const char *title, const char *className);
    static bool windowexistsW(const char16_t *title, const char16_t *className);
    static bool windowexistsA(const char *title, const char *className);
    static HWND waitforwindowW(const char16_t *title, const char16_t *className);

    // waitwithmessages - for ms milliseconds, dispatch every window message
    // of the calling thread as it arrives (sent messages are served too);
    // the thread sleeps while none is waiting.
    static void waitwithmessages(DWORD ms);
    // precisesleep - sleep ms milliseconds on the monotonic clock (to an
    // absolute deadline, so early wake-ups do not shorten it). No spinning.
    static void precisesleep(DWORD ms);
};

}  // namespace velthlps
