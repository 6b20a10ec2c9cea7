// held_entries.cpp - files kept in a shared folder, reached through their
// descriptor (see held_entries.h).
#include "platform/files/held_entries.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>

namespace velt::platform {

namespace {

std::mutex g_lock;
std::map<std::string, int> &Held()
{
    static std::map<std::string, int> held;
    return held;
}

std::string Key(const std::string &path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

void HoldEntry(const std::string &path, int fd)
{
    std::lock_guard<std::mutex> g(g_lock);
    Held()[Key(path)] = fd;
}

void LetGoOfEntry(const std::string &path)
{
    std::lock_guard<std::mutex> g(g_lock);
    Held().erase(Key(path));
}

int OpenHeldEntry(const std::string &path, int flags)
{
    std::lock_guard<std::mutex> g(g_lock);  // the holder cannot close it meanwhile
    const auto it = Held().find(Key(path));
    if (it == Held().end()) {
        errno = ENOENT;
        return -1;
    }
    // The descriptor's own link opens the very file, with a file offset of
    // its own (a dup would share the holder's).
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", it->second);
    return ::open(self, (flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
}

}  // namespace velt::platform
