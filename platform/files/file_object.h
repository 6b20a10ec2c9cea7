// file_object.h - internals of the file layer shared by its modules.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

#include <string>

namespace velt::platform {

// FileObject - an open file: its descriptor (owned) and how it was opened.
class FileObject : public KernelObject {
public:
    ~FileObject() override;
    int fd = -1;
    std::string path;            // as opened (for delete-on-close and times)
    bool canRead = false;
    bool canWrite = false;
    bool deleteOnClose = false;
};

// FileFromHandle - the file behind h with one reference (ReleaseObject it),
// or null with ERROR_INVALID_HANDLE.
FileObject *FileFromHandle(HANDLE h);

// FileFacts - what a search or attribute query reports about an entry.
struct FileFacts {
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME creation{}, lastAccess{}, lastWrite{};
};

// StatPath - facts of `path` relative to dirfd (or of the descriptor dirfd
// itself when isDescriptor; `path` then only names it). False: see errno.
bool StatPath(int dirfd, const std::string &path, FileFacts &out, bool isDescriptor);

// ErrorForPath - the Win32 error for errno `e` of an operation on `path`
// (ERROR_PATH_NOT_FOUND when the folder is missing).
DWORD ErrorForPath(int e, const std::string &path);

}  // namespace velt::platform
