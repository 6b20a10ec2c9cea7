// shared_group.cpp - the drop and exchange folders shared with one group.
#include "service/shared_group.h"

#include "helpers/error_text.h"
#include "platform/core/lasterror.h"
#include "platform/files/shared_folders.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

const char kSharedGroupKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG";
const char kSharedGroupValue[] = "sharedgroup";

namespace {

// Group members create and rename files; setgid keeps the folder's group
// on every file made inside.
constexpr mode_t kSharedFolderMode = S_ISGID | 0770;

// GroupId - look the group up by name; false when unknown.
bool GroupId(const std::string &name, gid_t *gid)
{
    std::vector<char> buf(16384);
    group g;
    group *found = nullptr;
    if (getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found) == 0 && found) {
        *gid = found->gr_gid;
        return true;
    }
    return false;
}

}  // namespace

std::string ReadSharedGroup()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedGroupKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    char text[256] = {};
    DWORD type = 0, size = sizeof text - 1;
    LONG rc = RegQueryValueExA(key, kSharedGroupValue, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return "";
    return text;
}

std::string ShareFoldersWithGroup(const std::vector<std::string> &folders, const std::string &group)
{
    if (group.empty())
        return "";
    gid_t gid = 0;
    if (!GroupId(group, &gid))
        return "the group '" + group + "' named by \"" + kSharedGroupValue + "\" in the configuration does not exist";
    for (const auto &folder : folders) {
        // Changed through a descriptor of the folder itself; chown first:
        // changing the group clears the setgid bit.
        int fd = velt::platform::EntryOpen(folder, O_RDONLY | O_DIRECTORY);
        bool ok = fd >= 0 && ::fchown(fd, static_cast<uid_t>(-1), gid) == 0 && ::fchmod(fd, kSharedFolderMode) == 0;
        int e = errno;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            return "the folder '" + folder + "' cannot be shared with the group '" + group +
                   "': " + velthlps::ErrorTextWithNumber(Win32ErrorFromErrno(e));
    }
    return "";
}
