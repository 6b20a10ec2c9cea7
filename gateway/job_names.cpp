// job_names.cpp - IsUsableJobName (contract in job_names.h).
#include "gateway/job_names.h"

#include "platform/files/entry_names.h"

bool IsUsableJobName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxJobName || name.find_first_of("/\\") != std::string::npos ||
        !velt::platform::IsTakableName(name))
        return false;
    const std::string stem = name.substr(0, name.rfind('.'));
    return !stem.empty() && stem != "." && stem != "..";
}
