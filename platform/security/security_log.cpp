// security_log.cpp - warnings about access, to the program's log and stderr.
#include "platform/security/security_log.h"

#include "platform/core/format.h"
#include "platform/core/paths.h"
#include "platform/log/loglib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// ProgramLog - the log handle of this process under the program's own name,
// opened on first use and again when the program's folder changes (tests
// move it); 0 when it cannot be opened: stderr still gets the line.
DWORD ProgramLog()
{
    static std::mutex lock;
    static DWORD handle = 0;
    static std::string folder;
    std::lock_guard<std::mutex> guard(lock);
    std::string now = velt::platform::ProgramFolder();
    if (handle && now == folder)
        return handle;
    LogLibClose(handle);
    handle = 0;
    folder = now;
    const char *name = program_invocation_short_name && *program_invocation_short_name
                           ? program_invocation_short_name
                           : "zqmta";
    LogLibOpenA(&handle, "%source;%csvlogname;%locking", name, name, 1);
    return handle;
}

// WriteWarning - one warning line (the level pair of a warning is 1, 2).
void WriteWarning(DWORD handle, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LogLibWriteVA(handle, 1, 2, 0, 0, format, args);
    va_end(args);
}

}  // namespace

void SecurityWarning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = velt::platform::VFormatString(format, args);
    va_end(args);
    WriteWarning(ProgramLog(), "%s", text.c_str());
    std::fprintf(stderr, "%s: warning: %s\n", program_invocation_short_name, text.c_str());
}
