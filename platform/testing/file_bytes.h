// file_bytes.h - the whole content of a file, and how often a text occurs
// in it, for tests that compare or count.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velt::testing {

// FileBytes - every byte of the file ("" when it cannot be read).
inline std::string FileBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Count - how often `what` occurs in `text` (overlapping occurrences too).
inline size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

}  // namespace velt::testing
