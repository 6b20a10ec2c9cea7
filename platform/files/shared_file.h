// shared_file.h - opening the files taken from folders that other accounts
// write to (the sink-drop folder, the fax server's in folder, a job's
// storage folder there).
//
// Such a file is read only when it is what its name claims: a regular file
// of its own, in the folder it was found in. The entry is looked at first
// without following it (lstat); only a regular file is opened, with
// O_NOFOLLOW | O_NONBLOCK, so no symbolic link is ever followed and no FIFO
// or device is ever waited on, even when the entry is replaced between the
// look and the open. The descriptor is then checked with fstat (a regular
// file, one link) and O_NONBLOCK is cleared before anything is read.
//
// Hard links. A hard link to a file elsewhere cannot be told from a file of
// the folder by its path, only by its link count. Every producer of these
// folders (a drop writer, the fax server, the intake) writes a new file
// under a name of its own, which has one link. A file with st_nlink != 1 is
// therefore refused like a symbolic link: its content is shared with a name
// elsewhere (a private file linked in, or a file of the folder linked out
// and kept in reach), and none of it is read. A file whose second name has
// gone has one link again and is taken as any other. Writers of these folders
// therefore publish a file by renaming it into place, never by linking it
// and then unlinking the first name (a file seen between the two steps has
// two names).
//
// Results. The open functions return a descriptor (read-only, blocking,
// close-on-exec), or -1 and then either
// - `refusal` names what the entry is ("a symbolic link", "a FIFO", "a
//   folder", ...): it is never to be read, and the caller sets it aside once
//   (CSetAsideList); or
// - `refusal` is empty and the last error is set: a passing failure (gone,
//   no permission, out of descriptors), tried again on a later pass.
// Nothing here logs; the callers say what they do with a refused entry.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/files/left_entries.h"
#include "platform/kernel/handle.h"

#include <string>

namespace velt::platform {

// OpenSharedFile - open `path`, a file of a shared folder, for reading (see
// above). The folders above the entry are trusted (they are configured).
int OpenSharedFile(const std::string &path, std::string &refusal);

// OpenSharedFileBeneath - open `path`, which must lie in `folder` (a job's
// storage folder): `path` is `folder` + "/" + a relative name whose
// components are neither empty nor "." nor "..". `folder` itself and every
// folder below it on the way are opened without following a link, each from
// the one before, so the file lies inside `folder` whatever the names are
// changed to meanwhile. A path outside `folder`, a link or a non-folder on
// the way are refusals, like an entry that is no regular file.
int OpenSharedFileBeneath(const std::string &folder, const std::string &path, std::string &refusal);

// SharedFileHandle - a read handle of the file layer over `fd` (from the
// functions above, given up to the handle), taking part in the share modes
// as CreateFile with GENERIC_READ and `share` would. INVALID_HANDLE_VALUE
// with the last error (ERROR_SHARING_VIOLATION when an open denies reading)
// and the descriptor closed on failure.
HANDLE SharedFileHandle(int fd, const std::string &path, DWORD share);

// OpenSharedFileHandle - OpenSharedFile, then SharedFileHandle.
HANDLE OpenSharedFileHandle(const std::string &path, DWORD share, std::string &refusal);

// ReadSharedFile - the whole content of `path` (opened by OpenSharedFile)
// into `out`; false as OpenSharedFile fails (`refusal` set or not), or with
// the last error set when it cannot be read or holds more than `limit`
// bytes.
bool ReadSharedFile(const std::string &path, std::string &out, size_t limit, std::string &refusal);

// CopySharedFile - copy `from` (opened by OpenSharedFile) into the new file
// `to` (never over an entry, never through a link; not flushed: a copy for
// reference). False as OpenSharedFile fails (`refusal` set or not), or with
// the last error set when the copy fails, leaving no partial copy.
bool CopySharedFile(const std::string &from, const std::string &to, std::string &refusal);

// CSetAsideList - the entries a component has refused, so each is told of
// once for as long as it stays (CLeftEntries). One user at a time.
class CSetAsideList {
public:
    enum class Outcome {
        kRenamed,   // renamed to `path` + ".bad": the caller logs that
        kLeft,      // could not be renamed: left in place, the caller logs that once
        kKnown,     // left before and told of: nothing to log
    };
    // SetAside - move `path` out of the way as `path` + ".bad" (never over an
    // existing entry; the entry itself is renamed, never what a link names),
    // or remember it when the folder does not allow that.
    Outcome SetAside(const std::string &path);
    // Passes - whether a listing may pass over the entry at `path`, born at
    // `birth`: it could not be renamed, was told of and still stays
    // (CLeftEntries::Passes), so it is not tried again. A file left for its
    // second name is not passed over: it is taken once it has one.
    bool Passes(const std::string &path, uint64_t birth) { return left_.Passes(path, birth); }

private:
    CLeftEntries left_;       // entries that could not be renamed
    CLeftEntries twoNames_;   // regular files left while they have a second name
};

}  // namespace velt::platform
