// command_line.cpp - option lookup on the command line.
#include "service/command_line.h"

namespace {

// Locate - the position of "-<pattern>" or, failing that, "/<pattern>".
size_t Locate(const std::string &line, const std::string &pattern)
{
    // This is a plain substring search, so "-pathx" also matches "path". The dash form is tried
    // first and wins even when a slash form comes earlier on the line.
    size_t at = line.find("-" + pattern);
    if (at == std::string::npos)
        at = line.find("/" + pattern);
    return at;
}

}  // namespace

bool FindOption(const std::string &line, const char *name)
{
    return name && Locate(line, name) != std::string::npos;
}

bool GetOptionValue(const std::string &line, const char *name, std::string &value)
{
    value.clear();
    if (!name)
        return false;
    std::string pattern = std::string(name) + ":";
    size_t at = Locate(line, pattern);
    if (at == std::string::npos)
        return false;
    // The start skips the sign and the pattern. For "-mode:fast x", at is 0 and "mode:" has 5
    // characters, so start is 6.
    size_t start = at + 1 + pattern.size();
    size_t end;
    // An opening quote is skipped. Without a closing quote, or without a later blank, the value
    // runs to the end of the line.
    if (start < line.size() && (line[start] == '"' || line[start] == '\'')) {
        char quote = line[start++];
        end = line.find(quote, start);
    } else {
        end = line.find(' ', start);
    }
    value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}
