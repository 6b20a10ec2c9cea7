// app_fixture.h - what the application tests share: a private program
// folder and machine root with the folders the service needs and its
// resource library, and waiting for a condition with a deadline.
#pragma once

#include "platform/kernel/wait.h"
#include "platform/testing/temp_env.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace velt::testing {

// AppEnv - TempEnv plus "in", "out", "temp" and "zqmtares.dll".
class AppEnv : public TempEnv {
public:
    AppEnv()
    {
        for (const char *folder : {"in", "out", "temp"})
            std::filesystem::create_directories(program() / folder);
        std::filesystem::copy_file(std::filesystem::path(VELT_BUILD_DIR) / "zqmtares.dll",
                                   program() / "zqmtares.dll");
    }
    std::filesystem::path file(const char *name) const { return program() / name; }
    bool exists(const char *name) const { return std::filesystem::exists(file(name)); }
    void touch(const char *name) const { std::ofstream(file(name)) << ""; }
    // read - the whole file ("" when missing).
    std::string read(const std::filesystem::path &path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string serviceLog() const { return read(program() / "logs" / "zqmta.csv"); }
};

// WaitFor - poll `condition` every 5 ms until it holds or `ms` passed.
inline bool WaitFor(const std::function<bool()> &condition, DWORD ms = 20000)
{
    ULONGLONG deadline = GetTickCount64() + ms;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(5);
    }
    return true;
}

// CountOf - how often `needle` occurs in `text`.
inline int CountOf(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace velt::testing
