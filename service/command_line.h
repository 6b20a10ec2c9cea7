// command_line.h - the options of the program's command line, as the
// service host and the application read them.
//
// An option is a dash or a slash followed by its name, anywhere on the line
// (a plain substring search, case-sensitive), with an optional value behind
// a colon: quoted with double quotes or apostrophes, else up to the next
// blank. These two functions stand in for the helper library's option
// parser until it is available, and then forward to it.
#pragma once

#include <string>

// FindOption - is "-name" or "/name" on the line?
bool FindOption(const std::string &line, const char *name);

// GetOptionValue - the value of "-name:" or "/name:"; false when the option
// is not there with a colon.
bool GetOptionValue(const std::string &line, const char *name, std::string &value);
