// folders.cpp - creating and removing folders (see fileapi.h).
#include "platform/files/fileapi.h"

#include "platform/core/lasterror.h"
#include "platform/files/file_object.h"
#include "platform/files/text_convert.h"
#include "platform/files/shared_folders.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace velt::platform;

namespace {

// A folder made outside the shared folders (where the mode of its place
// rules): the MTA's, which others may list.
constexpr mode_t kMadeFolderMode = 0755;

BOOL MakeFolder(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return Fail(ERROR_PATH_NOT_FOUND);
    if (EntryMakeFolder(p, kMadeFolderMode) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorForPath(errno, p));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) { return MakeFolder(NativePath(path)); }
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) { return MakeFolder(NativePath(path)); }
BOOL CreateDirectoryExW(LPCWSTR, LPCWSTR path, LPSECURITY_ATTRIBUTES) { return MakeFolder(NativePath(path)); }

BOOL RemoveDirectoryW(LPCWSTR path)
{
    std::string p = NativePath(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (EntryRemoveFolder(p) != 0)
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorForPath(errno, p));
    return TRUE;
}
