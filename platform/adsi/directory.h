// directory.h - the directory service (LDAP through ADSI) that telemetry asks.
//
// A Linux machine has no Windows directory. This stand-in reads a small
// directory from the file "directory/directory.txt" under the machine root,
// one object a line: its distinguished name, then attributes, separated by
// tabs, each attribute "name=value" (an attribute may repeat). The object
// named "rootDSE" is the root object. Without the file there is no domain:
// every bind fails with HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN).
//
// Paths are "LDAP://" followed by a distinguished name. Searches cover the
// base object and everything below it (names ending in ",<base>"), and take
// filters of the form "(a=b)" or "(&(a=b)(c=d)...)" with case-insensitive
// names and values; any other filter fails with E_INVALIDARG.
#pragma once

#include "platform/core/wintypes.h"

#include <string>
#include <vector>

constexpr DWORD ERROR_NO_SUCH_DOMAIN = 1355;

// AdsGetAttribute - the first value of `attribute` of the object at `path`.
// E_FAIL when the object or the
// attribute is missing; the bind error above when there is no directory.
HRESULT AdsGetAttribute(const std::string &path, const std::string &attribute, std::string &value);

// AdsSearch - the values of `attribute` of every object under `path` that
// matches `filter`, in file order (objects without the attribute give none).
HRESULT AdsSearch(const std::string &path, const std::string &filter, const std::string &attribute,
                  std::vector<std::string> &values);
