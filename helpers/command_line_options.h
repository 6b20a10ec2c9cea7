// command_line_options.h - options on a command line.
//
// An option is a token that starts with a dash or a slash followed by its
// name: "-install", "/service", with an optional value behind a separator
// (":" unless another is given): "-setup:pbcn", "/account:'.\mail'".
// Tokens are separated by blanks; a run in double quotes or apostrophes
// belongs to its token and loses its quotes ("-password:\"a b\"" is one token
// with the value a b).
//
// Only whole tokens count: the name must be the whole token, or be followed
// by the separator. So a password that holds "-remove", a program path with a
// folder named "service", or an option whose name merely begins with another
// one ("-services") selects nothing. The program name, when the line starts
// with it, is never an option for the same reason. Names are compared as
// written, or without regard to ASCII case with ignoreCase.
//
// All functions are false for a null line or name, never write past the
// sizes given, and may be called from any thread.
#pragma once

#include "platform/core/wintypes.h"

namespace velthlps {

// FindCommandLineOptionA - is the option on the line (with or without a value)?
bool FindCommandLineOptionA(const char *line, const char *name, bool ignoreCase);
bool FindCommandLineOptionW(const char16_t *line, const char16_t *name, bool ignoreCase);

// GetCommandLineOptionValueA - the value of the first "-name<sep>" token.
// False when there is none. With a null value buffer the result only tells
// that the option has a separator. The value is cut to size - 1 characters
// (on a character boundary) and terminated.
bool GetCommandLineOptionValueA(const char *line, const char *name, char *value, int size, bool ignoreCase,
                                const char *separator = nullptr);
bool GetCommandLineOptionValueW(const char16_t *line, const char16_t *name, char16_t *value, int size,
                                bool ignoreCase, const char16_t *separator = nullptr);

// GetCommandLineOptionNumberA - the option's value with every character but
// 0-9 removed, as a decimal number (0 when none is left; 4294967295 when it
// does not fit) stored through `number` when given. True when the option is
// there with a separator.
bool GetCommandLineOptionNumberA(const char *line, const char *name, DWORD *number, bool ignoreCase,
                                 const char *separator = nullptr);
bool GetCommandLineOptionNumberW(const char16_t *line, const char16_t *name, DWORD *number, bool ignoreCase,
                                 const char16_t *separator = nullptr);

}  // namespace velthlps
