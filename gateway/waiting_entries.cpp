// waiting_entries.cpp - CWaitingEntries (contract in the header).
#include "gateway/waiting_entries.h"

#include "gateway/passing_faults.h"
#include "platform/files/shared_folders.h"
#include "service/service_log.h"

#include <cerrno>
#include <sys/stat.h>

// Keeps the set of held entries under one mutex. Waits adds a path and logs only when the path was
// not there yet. Taken removes a path and logs only when it was there. EndPass drops each path
// whose stat fails with ENOENT.
bool CWaitingEntries::Waits(const std::string &path, const char *what, HRESULT hr)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A path already in the set is neither logged nor added again, so a long hold gives one line.
    if (!waiting_.insert(path).second)
        return false;
    ServiceLogWarning(kEntryWaitsLog, component_, path.c_str(), what, FaultText(hr).c_str());
    return true;
}

void CWaitingEntries::Taken(const std::string &path)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting_.erase(path))
        ServiceLogInfo(kEntryFreeLog, component_, path.c_str());
}

void CWaitingEntries::EndPass()
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        struct stat st {};
        // Any other stat failure, such as denied access, keeps the entry waiting.
        if (velt::platform::EntryStat(*it, &st) != 0 && errno == ENOENT)
            it = waiting_.erase(it);
        else
            ++it;
    }
}
