// directory.cpp - the file-backed directory (see directory.h).
#include "platform/adsi/directory.h"

#include "platform/core/paths.h"
#include "platform/core/text_lines.h"
#include "platform/files/replace_file.h"

#include <strings.h>
#include <utility>

namespace {

// One line of the directory file: the distinguished name from the first tab-separated field, then
// the name=value pairs of the later fields, kept in file order with repeated names kept.
struct DirObject {
    std::string dn;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// LoadDirectory - the objects of the directory file; false without the file.
bool LoadDirectory(std::vector<DirObject> &objects)
{
    // The file is read again on every call, so edits to it take effect on the next lookup.
    std::string text;
    if (!velt::platform::ReadWholeFile(velt::platform::MachineRoot() + "/directory/directory.txt", text))
        return false;
    for (std::string_view view : velt::platform::SplitLines(text)) {
        std::string line(view);
        // CRLF endings are accepted by dropping a trailing carriage return before the blank and
        // comment checks, so a line holding only "\r" is skipped too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        DirObject obj;
        size_t field = 0;
        // The loop runs while start <= size so a trailing tab still yields one more, empty, field;
        // for "a\tb=c" the fields are "a" then "b=c", after which start is 6 and the loop ends.
        for (size_t start = 0; start <= line.size(); ++field) {
            size_t tab = line.find('\t', start);
            if (tab == std::string::npos)
                tab = line.size();
            std::string part = line.substr(start, tab - start);
            start = tab + 1;
            if (field == 0) {
                obj.dn = part;
            } else if (auto eq = part.find('='); eq != std::string::npos && eq > 0) {
                obj.attributes.emplace_back(part.substr(0, eq), part.substr(eq + 1));
            }
        }
        // An object is kept even with no attributes, so it can still be found by its name.
        objects.push_back(std::move(obj));
    }
    return true;
}

bool EqualNoCase(const std::string &a, const std::string &b)
{
    // Sizes are compared first because strncasecmp bounded by a's length alone would accept a
    // longer b that starts with a.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// DnFromPath - the name behind "LDAP://"; false for another scheme.
bool DnFromPath(const std::string &path, std::string &dn)
{
    static const std::string scheme = "LDAP://";
    if (path.size() < scheme.size() || !EqualNoCase(path.substr(0, scheme.size()), scheme))
        return false;
    dn = path.substr(scheme.size());
    return true;
}

// ParseFilter - "(a=b)" or "(&(a=b)(c=d)...)" into its equality terms.
bool ParseFilter(const std::string &filter, std::vector<std::pair<std::string, std::string>> &terms)
{
    // Only an outer "(&...)" wrapper is stripped: "(&(a=b)(c=d))" becomes "(a=b)(c=d)", which the
    // loop then reads term by term; a lone "(a=b)" is read as it is.
    std::string body = filter;
    if (body.size() >= 3 && body.compare(0, 2, "(&") == 0 && body.back() == ')')
        body = body.substr(2, body.size() - 3);
    size_t pos = 0;
    while (pos < body.size()) {
        if (body[pos] != '(')
            return false;
        size_t close = body.find(')', pos);
        if (close == std::string::npos)
            return false;
        std::string term = body.substr(pos + 1, close - pos - 1);
        size_t eq = term.find('=');
        // Wildcards, nesting and the | and ! operators are refused by rejecting these characters
        // inside a term, so "(serialNumber=*)" fails and "(|(a=b)(c=d))" fails on the term
        // "|(a=b".
        if (eq == std::string::npos || eq == 0 || term.find_first_of("()&|!*") != std::string::npos)
            return false;
        terms.emplace_back(term.substr(0, eq), term.substr(eq + 1));
        pos = close + 1;
    }
    // An empty filter or "(&)" leaves no terms and fails, so every search has at least one
    // condition.
    return !terms.empty();
}

bool HasValue(const DirObject &obj, const std::string &name, const std::string &value)
{
    // Any one of the repeated values of an attribute can satisfy a term.
    for (const auto &[n, v] : obj.attributes)
        if (EqualNoCase(n, name) && EqualNoCase(v, value))
            return true;
    return false;
}

bool IsUnder(const std::string &dn, const std::string &base)
{
    // The base counts as under itself; otherwise the name must end in "," plus the base, so with
    // base "DC=corp" the name "CN=X,DC=corp" matches but "CN=X,DC=acorp" does not.
    if (EqualNoCase(dn, base))
        return true;
    return dn.size() > base.size() + 1 && dn[dn.size() - base.size() - 1] == ',' &&
           EqualNoCase(dn.substr(dn.size() - base.size()), base);
}

}  // namespace

HRESULT AdsGetAttribute(const std::string &path, const std::string &attribute, std::string &value)
{
    // The output is cleared before any return, so a failing call leaves it empty.
    value.clear();
    std::string dn;
    if (!DnFromPath(path, dn))
        return E_INVALIDARG;
    std::vector<DirObject> objects;
    if (!LoadDirectory(objects))
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN);
    // The first object with a matching name decides: if it lacks the attribute the result is
    // E_FAIL even when a later line has the same name with it, and of repeated values the first is
    // returned.
    for (const auto &obj : objects) {
        if (!EqualNoCase(obj.dn, dn))
            continue;
        for (const auto &[n, v] : obj.attributes)
            if (EqualNoCase(n, attribute)) {
                value = v;
                return S_OK;
            }
        return E_FAIL;
    }
    return E_FAIL;
}

HRESULT AdsSearch(const std::string &path, const std::string &filter, const std::string &attribute,
                  std::vector<std::string> &values)
{
    values.clear();
    std::string base;
    // The path and the filter are checked before the file is read, so a malformed request gives
    // E_INVALIDARG even when there is no directory.
    if (!DnFromPath(path, base))
        return E_INVALIDARG;
    std::vector<std::pair<std::string, std::string>> terms;
    if (!ParseFilter(filter, terms))
        return E_INVALIDARG;
    std::vector<DirObject> objects;
    if (!LoadDirectory(objects))
        return HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN);
    for (const auto &obj : objects) {
        if (!IsUnder(obj.dn, base))
            continue;
        // Every term must hold; once match is false, && skips the remaining HasValue calls.
        bool match = true;
        for (const auto &[n, v] : terms)
            match = match && HasValue(obj, n, v);
        if (!match)
            continue;
        // Each value of a repeated attribute is appended, so one object can give several results.
        for (const auto &[n, v] : obj.attributes)
            if (EqualNoCase(n, attribute))
                values.push_back(v);
    }
    // S_OK with an empty list when nothing matches.
    return S_OK;
}
