// intake_folder.cpp - the private intake folder and what the MTA makes in
// it (contract in the header).
#include "gateway/intake_folder.h"

#include "platform/com/guid.h"
#include "platform/files/shared_folders.h"
#include "service/service_log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool SetPrivateMode(const std::string &path, mode_t mode)
{
    struct stat st {};
    if (velt::platform::EntryStat(path, &st) != 0)
        return false;
    int fd = velt::platform::EntryOpen(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool PrivateFolder(const std::string &path, const char *who)
{
    std::string aside;
    switch (velt::platform::OwnFolder(path, 0700, aside)) {
    case velt::platform::OwnFolderResult::kRenewed:
        ServiceLogError("%s: [%s] was no folder of the MTA: set aside as [%s], a new one made", who, path.c_str(),
                        aside.c_str());
        break;
    case velt::platform::OwnFolderResult::kReady:
        break;
    case velt::platform::OwnFolderResult::kFailed: {
        int error = errno;
        ServiceLogError("%s: the folder [%s] cannot be made, err[%d]", who, path.c_str(), error);
        errno = error;
        return false;
    }
    }
    if (SetPrivateMode(path, 0700))
        return true;
    int error = errno;
    ServiceLogError("%s: the rights of the folder [%s] cannot be set, err[%d]", who, path.c_str(), error);
    errno = error;
    return false;
}

std::string NewHexDigits()
{
    GUID guid{};
    CoCreateGuid(&guid);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&guid);
    char digits[40];
    for (int i = 0; i < 16; ++i)
        std::snprintf(digits + 2 * i, 3, "%02X", bytes[i]);
    return digits;
}
