// file_bytes.h - the whole content of a file, for tests that compare it.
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

}  // namespace velt::testing
