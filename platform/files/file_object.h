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
// itself when isDescriptor; `path` then only names it), of what a symbolic
// link names unless `follow` is false. False: see errno.
bool StatPath(int dirfd, const std::string &path, FileFacts &out, bool isDescriptor, bool follow = true);

// ErrorForPath - the Win32 error for errno `e` of an operation on `path`
// (ERROR_PATH_NOT_FOUND when the folder is missing).
DWORD ErrorForPath(int e, const std::string &path);

// Fail - set this thread's last error to err; FALSE.
BOOL Fail(DWORD err);

// FileRef - a scoped reference to a file handle's object (false when the
// handle is not a file; the last error is then set).
class FileRef {
public:
    explicit FileRef(HANDLE h) : f_(FileFromHandle(h)) {}
    ~FileRef()
    {
        if (f_)
            ReleaseObject(f_);
    }
    FileRef(const FileRef &) = delete;
    FileRef &operator=(const FileRef &) = delete;
    FileObject *operator->() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }

private:
    FileObject *f_;
};

// OpenFile - CreateFile on a native path: access, share mode, disposition
// and flags as there (see fileapi.h).
HANDLE OpenFile(const std::string &path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// WholeOffset - the 64-bit offset of a low and a high half.
inline LONGLONG WholeOffset(DWORD low, DWORD high)
{
    return static_cast<LONGLONG>((static_cast<uint64_t>(high) << 32) | low);
}

}  // namespace velt::platform
