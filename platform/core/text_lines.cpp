// text_lines.cpp - splitting small texts into lines (see text_lines.h).
#include "platform/core/text_lines.h"

namespace velt::platform {

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // The loop ends once pos reaches the end, so a final "\n" moves pos to text.size() and adds no
    // empty line: "a\n" gives only "a".
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        // The views point into the caller's text and are valid only as long as it lives.
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::map<std::string, std::string> ParseKeyValueLines(std::string_view text)
{
    std::map<std::string, std::string> out;
    for (std::string_view line : SplitLines(text)) {
        size_t eq = line.find('=');
        // eq > 0 rejects an empty name, and operator[] lets a later duplicate overwrite an earlier
        // one.
        if (eq != std::string_view::npos && eq > 0)
            out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return out;
}

}  // namespace velt::platform
