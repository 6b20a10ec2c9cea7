// log_test_util.h - reading log files back in tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velt::log::testing {

// Lines - the file's lines without their CR LF (empty for a missing file).
inline std::vector<std::string> Lines(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// LastField - the message field of a leveled log line, unquoted.
inline std::string MessageOf(const std::string &line)
{
    size_t q = line.rfind(",\"");
    if (q == std::string::npos || line.size() < q + 3)
        return {};
    std::string body = line.substr(q + 2, line.size() - q - 3);
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] == '"' && i + 1 < body.size() && body[i + 1] == '"')
            ++i;
    }
    return out;
}

}  // namespace velt::log::testing
