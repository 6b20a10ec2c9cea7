// command_line_usage.h - what zqmta accepts on its command line, and the
// usage text it prints for -help, --help and anything it does not know.
//
// Checked before anything else runs, so asking for help or mistyping a verb
// never starts the MTA, and works without the resource file or a machine
// root. A token is known when it is one of the options below, written
// "-name" or "/name", with ":value" for those that take one.
#pragma once

#include <string>
#include <vector>

enum class CommandLineVerdict {
    Run,      // go on: the verbs, the service, setup or the desktop run
    Help,     // print the usage on standard output, end with status 0
    Unknown,  // print what is wrong and the usage on standard error, status 2
};

// CheckCommandLine - the verdict on the arguments (without the program
// name); for Unknown, *bad is the first token that is not understood (an
// unknown option, or -setup: with a part that does not exist).
CommandLineVerdict CheckCommandLine(const std::vector<std::string> &args, std::string *bad);

// WhatIsWrong - the words for such a token: "unknown option '-x'", or "no
// configuration part 'x'".
std::string WhatIsWrong(const std::string &bad);

// UsageText - the usage, with every verb and the parts of -setup.
const char *UsageText();
