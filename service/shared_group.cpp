// shared_group.cpp - the drop and exchange folders shared with their groups.
#include "service/shared_group.h"

#include "helpers/error_text.h"
#include "platform/core/lasterror.h"
#include "platform/files/shared_folders.h"
#include "platform/registry/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char kSharedGroupKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG";
const char kSharedGroupValue[] = "sharedgroup";
const char kDropGroupValue[] = "dropgroup";

namespace {

// The drop group creates entries, renames and removes only its own, and
// never lists the folder.
constexpr mode_t kDropFolderMode = S_ISGID | S_ISVTX | 0730;
// The fax server lists and creates; it renames and removes only its own.
constexpr mode_t kIncomingFolderMode = S_ISGID | S_ISVTX | 0770;
// The fax server takes the MTA's jobs: renames and removes them.
constexpr mode_t kOutgoingFolderMode = S_ISGID | 0770;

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

// ReadValue - one REG_SZ value of the key; "" when not set.
std::string ReadValue(const char *value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedGroupKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    char text[256] = {};
    DWORD type = 0, size = sizeof text - 1;
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return "";
    return text;
}

// ShareFolder - give `folder` to `gid` with `mode`; "" when done, else why
// not.
std::string ShareFolder(const std::string &folder, gid_t gid, mode_t mode, const std::string &group)
{
    // Changed through a descriptor of the folder itself; chown first:
    // changing the group clears the setgid bit.
    int fd = velt::platform::EntryOpen(folder, O_RDONLY | O_DIRECTORY);
    bool ok = fd >= 0 && ::fchown(fd, static_cast<uid_t>(-1), gid) == 0 && ::fchmod(fd, mode) == 0;
    int e = errno;
    if (fd >= 0)
        ::close(fd);
    if (ok)
        return "";
    return "the folder '" + folder + "' cannot be shared with the group '" + group +
           "': " + velthlps::ErrnoTextWithNumber(e);
}

}  // namespace

SharedGroups ReadSharedGroups() { return {ReadValue(kDropGroupValue), ReadValue(kSharedGroupValue)}; }

std::string ShareFoldersWithGroups(const std::string &dropFolder, const std::string &inDir,
                                   const std::string &outDir, const SharedGroups &groups)
{
    /*
     * Which group has which folder: with no drop group of its own, the
     * exchange group plays both roles.
     */
    const bool ownDropGroup = !groups.drop.empty();
    const struct {
        std::string folder;
        const std::string &group;
        const char *value;
        mode_t mode;
    } shares[] = {
        {dropFolder, ownDropGroup ? groups.drop : groups.exchange, ownDropGroup ? kDropGroupValue : kSharedGroupValue,
         kDropFolderMode},
        {inDir, groups.exchange, kSharedGroupValue, kIncomingFolderMode},
        {outDir, groups.exchange, kSharedGroupValue, kOutgoingFolderMode},
    };

    /*
     * Every group is looked up before any folder changes, so a name that
     * does not exist changes nothing.
     */
    gid_t gids[std::size(shares)] = {};
    for (size_t i = 0; i < std::size(shares); ++i)
        if (!shares[i].group.empty() && !GroupId(shares[i].group, &gids[i]))
            return "the group '" + shares[i].group + "' named by \"" + shares[i].value +
                   "\" in the configuration does not exist";
    for (size_t i = 0; i < std::size(shares); ++i) {
        if (shares[i].group.empty())
            continue;
        std::string why = ShareFolder(shares[i].folder, gids[i], shares[i].mode, shares[i].group);
        if (!why.empty())
            return why;
    }
    return "";
}
