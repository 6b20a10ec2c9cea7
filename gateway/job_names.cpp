// job_names.cpp - IsUsableJobName and SettledJobName (contracts in
// job_names.h).
#include "gateway/job_names.h"

#include "platform/files/entry_names.h"

#include <cstdint>
#include <cstdio>

bool IsUsableJobName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxJobName || name.find_first_of("/\\") != std::string::npos ||
        !velt::platform::IsTakableName(name))
        return false;
    const std::string stem = name.substr(0, name.rfind('.'));
    return !stem.empty() && stem != "." && stem != "..";
}

// SettledJobName - two 64-bit FNV-1a sums of the job's file name (with two
// offset bases), so the digits are the same in every run and every build.
std::string SettledJobName(const std::string &path, const char *prefix)
{
    const std::string name = path.substr(path.find_last_of('/') + 1);
    uint64_t sums[2] = {14695981039346656037ull, 0x84222325cbf29ce4ull};
    for (uint64_t &sum : sums)
        for (unsigned char c : name) {
            sum ^= c;
            sum *= 1099511628211ull;
        }
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llX%016llX", static_cast<unsigned long long>(sums[0]),
                  static_cast<unsigned long long>(sums[1]));
    return std::string(prefix) + digits + ".sfm";
}
