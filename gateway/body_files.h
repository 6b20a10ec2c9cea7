// body_files.h - preparing a job's fax body file: conversion to UTF-8 from
// the mail's charset, and the HTML frame repair.
//
// Both rewrite the body through a new file beside it that replaces the body
// by rename only when it was written whole: on any failure the body file
// keeps its original bytes and the result is FALSE.
//
// A charset name comes from the mail and is checked (IsValidCharsetName)
// before it is looked up anywhere, the registry override included.
#pragma once

#include "platform/core/wintypes.h"
#include "service/utilities_interface.h"

#include <string_view>

// kMaxCharsetName - the longest charset name that is looked up.
inline constexpr size_t kMaxCharsetName = 40;

// IsValidCharsetName - 1 to 40 characters of RFC 2978's charset-name set
// (letters, digits and ! # $ % & ' + - ^ _ ` { } ~).
bool IsValidCharsetName(std::string_view name);

// CodePageForCharset - the code page to read text of `charset` with: the
// registry override "Software\Veltcomm\Quorvel\Charsets\<charset>" value
// "CodePage", else the charset's own code page, else 0 (the unknown-charset
// rule of the charset module). An invalid name gives 0 without a lookup.
UINT CodePageForCharset(std::string_view charset);

// convertfile2UTF8 - convert the body file from `charset` to UTF-8 in place.
BOOL convertfile2UTF8(IUtilities &utilities, const char *charset, const char *path);

// checkandrepairHTMLbodyfile - when the HTML body lacks its "<html>" frame
// and the advanced value "no_html_extra_checks" is not 1, rewrite it as
// "<html>", "<body>" (unless it has one), its lines, an empty line,
// "</body>" (when written above) and "</html>", in UTF-8 with a mark.
BOOL checkandrepairHTMLbodyfile(const char *path);
