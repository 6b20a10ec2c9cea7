// error_text.cpp - a Win32 error number with its text.
#include "helpers/error_text.h"

#include "helpers/hlp_system.h"

namespace velthlps {

std::string ErrorTextWithNumber(DWORD error)
{
    char text[512];
    std::string out = hlp_system_c::getsystemmessageA(text, sizeof text, error, nullptr) ? text : "error";
    return out + " [" + std::to_string(error) + "]";
}

}  // namespace velthlps
