// left_entries.cpp - CLeftEntries (contract in left_entries.h).
#include "platform/files/left_entries.h"

#include "platform/files/shared_folders.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace velt::platform {

bool CLeftEntries::Remember(const std::string &path)
{
    if (Knows(path))
        return false;
    if (paths_.size() >= nextLook_)
        ForgetGone();
    paths_.emplace(path, 0);
    return true;
}

bool CLeftEntries::Passes(const std::string &path, uint64_t birth)
{
    auto it = paths_.find(path);
    if (it == paths_.end())
        return false;
    if (it->second == 0)
        it->second = birth;
    if (it->second == birth)
        return true;
    paths_.erase(it);
    return false;
}

/*
 * ForgetGone - only an entry known to be gone is forgotten: one that cannot
 * be looked at now for another reason (no descriptors) stays remembered.
 * The next look comes when the memory has doubled again.
 */
void CLeftEntries::ForgetGone()
{
    for (auto it = paths_.begin(); it != paths_.end();) {
        struct stat st {};
        if (EntryStat(it->first, &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
            it = paths_.erase(it);
        else
            ++it;
    }
    nextLook_ = std::max(kFirstLook, 2 * paths_.size());
}

}  // namespace velt::platform
