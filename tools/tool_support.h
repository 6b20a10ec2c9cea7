// tool_support.h - what the administrator's tools share: the MTA's folders,
// error texts for people, the help switch.
//
// The tools are built into the folder "tools" inside the MTA's program
// folder (build/tools beside build/zqmta). UseMtaFolders makes them find the
// MTA's folders: VELT_PROGRAM_DIR when set, else the folder above "tools";
// the machine root is then VELT_MACHINE_ROOT, else "machine" there, exactly
// as the MTA finds it (platform/core/paths.h).
#pragma once

#include "helpers/error_text.h"
#include "helpers/hlp_system.h"
#include "platform/core/paths.h"
#include "platform/core/wintypes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velt::tools {

// UseMtaFolders - set VELT_PROGRAM_DIR to the MTA's program folder when it
// is not set and the tool runs from a folder named "tools".
inline void UseMtaFolders()
{
    const char *env = std::getenv("VELT_PROGRAM_DIR");
    if (env && *env)
        return;
    std::string own = velt::platform::ProgramFolder();
    size_t slash = own.rfind('/');
    if (slash == std::string::npos || own.compare(slash + 1, std::string::npos, "tools") != 0)
        return;
    setenv("VELT_PROGRAM_DIR", slash == 0 ? "/" : own.substr(0, slash).c_str(), 1);
}

// Win32ErrorText - "The file cannot be found. [2]" (helpers/error_text.h).
inline std::string Win32ErrorText(DWORD error) { return velthlps::ErrorTextWithNumber(error); }

// HresultText - the same for an HRESULT: the text of the Win32 error it
// carries, when it carries one, and the HRESULT in hexadecimal.
inline std::string HresultText(HRESULT hr)
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
    char text[512];
    auto code = static_cast<unsigned>(hr);
    bool win32 = (code & 0xFFFF0000u) == 0x80070000u;
    std::string out = win32 && velthlps::hlp_system_c::getsystemmessageA(text, sizeof text, code & 0xFFFFu, nullptr)
                          ? text
                          : "error";
    return out + " [" + number + "]";
}

// IsHelp - is the argument a request for the usage text?
inline bool IsHelp(const char *arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0;
}

}  // namespace velt::tools
