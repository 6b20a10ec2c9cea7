// error_text.cpp - a Win32 error number with its text.
#include "helpers/error_text.h"

#include "helpers/hlp_system.h"
#include "platform/core/lasterror.h"

namespace velthlps {

std::string ErrorTextWithNumber(DWORD error)
{
    char text[512];
    std::string out = hlp_system_c::getsystemmessageA(text, sizeof text, error, nullptr) ? text : "error";
    return out + " [" + std::to_string(error) + "]";
}

std::string ErrnoTextWithNumber(int err) { return ErrorTextWithNumber(Win32ErrorFromErrno(err)); }

}  // namespace velthlps
