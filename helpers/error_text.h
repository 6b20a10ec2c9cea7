// error_text.h - a Win32 error number as a person reads it: the system's
// text with the number in brackets, "The file cannot be found. [2]"
// ("error [n]" when the system has no text for the number).
#pragma once

#include "platform/core/wintypes.h"

#include <string>

namespace velthlps {

std::string ErrorTextWithNumber(DWORD error);
// ErrnoTextWithNumber - the same for a POSIX errno value, through its Win32
// error number.
std::string ErrnoTextWithNumber(int err);

}  // namespace velthlps
