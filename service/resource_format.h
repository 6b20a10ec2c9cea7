// resource_format.h - string resources used as printf formats, checked
// against their arguments first.
//
// A resource text is data: a translated or edited resource library may hold
// one conversion more, or another kind, than the code passes. Handed to
// printf as it stands, that reads arguments that were never passed. Every
// resource used as a format goes through here.
//
// Argument kinds, one letter per argument in order: 's' a text (const char *),
// 'u' a number (unsigned int; %d %i %u %x %X %o). Flags, width and a
// precision in digits are allowed; "%%" takes no argument. Length modifiers,
// '*', positional arguments, %n and other conversions never fit.
#pragma once

#include <string>

// FormatTakes - true when format's conversions are exactly kinds, in order.
bool FormatTakes(const char *format, const char *kinds);

// FormatWithText - format with one text argument (none when text is null).
// An empty format (a missing resource) gives "". A format that does not
// take exactly that is not used as a format: the result is its text as it
// stands, then a space and the text, so nothing of either is lost.
std::string FormatWithText(const std::string &format, const char *text);
