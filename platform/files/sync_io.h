// sync_io.h - the steps every durable write of the platform layer is made
// of: writing a whole buffer (or the rest of another file), and making a
// name in a folder durable. Every
// module that writes files calls these; none repeats them.
//
// WriteAll writes every byte of a buffer to a descriptor. Interrupted calls
// are repeated and a short write goes on where the system stopped, so the
// caller sees either the whole buffer written or a failure: false with errno
// set (EIO when the system wrote nothing and gave no error). After a failure
// an unknown part of the buffer is in the file; `written` (when given)
// receives how much.
//
// SyncFolderOf fsyncs the folder that holds `path`. A rename, a new file or
// a deletion survives a crash only once its folder is flushed, so whoever
// renames a flushed file into place calls it right after the rename. False
// with errno set when the folder cannot be opened or flushed: the new name
// may then be lost in a crash, and the operation must be reported failed.
//
// SyncRenamed makes the name a file was just renamed to durable for a
// writer that may not be able to read the folder (a drop folder whose
// writers may create entries but not list them, so the folder cannot be
// opened to be flushed): it flushes the folder when it can open it, else
// the whole file system that holds the file, through the file's own
// descriptor (syncfs), which flushes the rename too.
//
// CloseErrors reports what closing a descriptor would report (write-back
// errors that network file systems give only at close) without closing it:
// the caller keeps the descriptor, and learns whether its writes reached the
// file. False with errno set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velt::platform {

// WriteAll - write `size` bytes of `data` to `fd` (see above).
bool WriteAll(int fd, const void *data, size_t size, size_t *written = nullptr);
inline bool WriteAll(int fd, std::string_view data) { return WriteAll(fd, data.data(), data.size()); }

// FolderOf - the folder part of `path`: "." when there is none, "/" for a
// name in the root.
std::string FolderOf(const std::string &path);

// SyncFolderOf - fsync the folder holding `path` (see above).
bool SyncFolderOf(const std::string &path);

// SyncFolder - fsync `folder` itself.
bool SyncFolder(const std::string &folder);

// SyncRenamed - make the name of the open file `fd`, just renamed into
// `folder`, durable (see above); false with errno set.
bool SyncRenamed(int fd, const std::string &folder);

// WriteFlushedFile - make `path` hold `content`, written in place (no link
// followed; a file of that name is truncated), flushed with fsync and its
// folder flushed. For a small file whose presence is the record (a marker,
// a commit list), not for one others read while it changes: on failure the
// file is removed and the result is false with errno set.
bool WriteFlushedFile(const std::string &path, std::string_view content, unsigned mode);

// CopyDescriptor - copy the rest of `in` to `out` (in the kernel where the
// system offers it, else through a buffer); 0, or the errno of the failure,
// after which an unknown part is in `out`.
int CopyDescriptor(int in, int out);

// CloseErrors - the errors a close of `fd` would give, `fd` staying open.
bool CloseErrors(int fd);

}  // namespace velt::platform
