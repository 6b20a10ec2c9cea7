// shell_open.h - open a document or an address with the desktop's default
// program (the shell's "open" verb, shown normally).
#pragma once

#include "platform/core/wintypes.h"

#include <string>

// ShellOpen - starts "xdg-open <target>" without waiting for it; FALSE
// when the target is empty or the opener cannot be started.
BOOL ShellOpen(const std::string &target);
