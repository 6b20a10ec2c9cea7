// private_files.cpp - folders and files under the machine root, owner-only.
#include "platform/security/private_files.h"

#include "platform/security/security_log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::platform {

// MakePrivateFolder - mkdir, then chmod: mkdir's mode passes through the
// umask, which could leave the owner without rights (umask 0277).
bool MakePrivateFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), kPrivateFolderMode) == 0)
        return ::chmod(path.c_str(), kPrivateFolderMode) == 0;
    struct stat st;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// PreparePrivateFile - create owner-only, or tighten what others may reach.
bool PreparePrivateFile(const std::string &path)
{
    /*
     * Create it when missing. O_EXCL: a file that appeared meanwhile is
     * someone else's creation and is checked below like any other.
     */
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd >= 0) {
        bool ok = ::fchmod(fd, kPrivateFileMode) == 0;
        ::close(fd);
        return ok;
    }
    if (errno != EEXIST)
        return false;

    /*
     * It exists. Group and others lose every right; the owner keeps his.
     */
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    mode_t tightened = st.st_mode & 0700;
    if (::chmod(path.c_str(), tightened) != 0) {
        SecurityWarning("'%s' may be read by other users (mode %03o) and cannot be restricted (error %d)",
                        path.c_str(), static_cast<unsigned>(st.st_mode & 0777), errno);
        return false;
    }
    SecurityWarning("'%s' could be read by other users (mode %03o): restricted to its owner (mode %03o)",
                    path.c_str(), static_cast<unsigned>(st.st_mode & 0777), static_cast<unsigned>(tightened));
    return true;
}

}  // namespace velt::platform
