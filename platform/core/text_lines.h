// text_lines.h - the lines of a small text file, and "name=value" lines.
//
// The state and settings files of the platform layers are short texts of
// lines ended by "\n"; a last line without one counts, an "\n" at the very
// end starts no further line. A "\r" before the "\n" stays part of the line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velt::platform {

// SplitLines - the lines of text, without their "\n" (views into text).
std::vector<std::string_view> SplitLines(std::string_view text);

// ParseKeyValueLines - the "name=value" lines of text into a map: the name
// is what stands before the first "=" and must not be empty, the value is
// the rest of the line. Other lines are skipped; a later name wins.
std::map<std::string, std::string> ParseKeyValueLines(std::string_view text);

}  // namespace velt::platform
