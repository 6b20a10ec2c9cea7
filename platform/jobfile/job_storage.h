// job_storage.h - the folder that holds a job's body and attachments.
//
// A job "x/NAME.ext" keeps its files in "x/NAME.d/". A stored file keeps its
// own name (callers read meaning into names and extensions): it lies in the
// storage folder itself ("NAME.d/scan.tif") while no other entry there has
// that name, else alone in a new subfolder ("NAME.d/1/scan.tif"), so two
// files of the same name never meet. Jobs record each file's name relative
// to the storage folder, so both forms (and jobs whose every file has a
// subfolder) read the same. The folder has the job's name without its
// extension, so the commit (".sf_" -> ".sfm") keeps it.
// Paths here are native (slashes, UTF-8). Failures set the last error.
#pragma once

#include "platform/jobfile/storage_flusher.h"

#include <functional>
#include <string>
#include <vector>

namespace velt::jobfile {

// StorageFolderOf - the storage folder of the job at `jobPath`.
std::string StorageFolderOf(const std::string &jobPath);

// MakeStorage - make the storage folder `storage` of a job being created:
// new, never one found there (ERROR_ALREADY_EXISTS then: the job takes
// another name), with the mode of its place (shared_folders.h). False with
// the last error set.
bool MakeStorage(const std::string &storage);

// CopyIntoStorage - copy the regular file `source` (never through a link,
// never waiting on a FIFO: ERROR_ACCESS_DENIED) into `storage` under its own
// file name: straight into `storage` when that name is free there, else into a
// new subfolder named `sub` (or `sub`.1, `sub`.2, ... when that name is
// taken too); the name relative to the storage folder into `relative`. The
// storage folder is made when missing; no entry there is ever replaced. The
// copy's bytes and its subfolder are flushed by `flusher`: SyncStorage
// (which flushes the storage folder) must succeed before anything durable
// refers to the copy (no reader looks at a new name before the job that
// refers to it is written). False on failure, leaving no partial copy.
bool CopyIntoStorage(const std::string &storage, const std::string &sub, const std::string &source,
                     std::string &relative, CStorageFlusher &flusher);

// WriteIntoStorage - make a new empty file named by the file-name part of
// `name`, placed as CopyIntoStorage places a copy, and let `write` fill it
// through its descriptor (open for writing, at offset 0; not to be closed by
// `write`). The name relative to the storage folder into `relative`. As for
// CopyIntoStorage, `flusher` flushes the file and its subfolder, and
// SyncStorage must follow.
// False on failure (also when `write` returns false), leaving no partial
// file.
bool WriteIntoStorage(const std::string &storage, const std::string &sub, const std::string &name,
                      const std::function<bool(int fd)> &write, std::string &relative, CStorageFlusher &flusher);

// WriteStored - write `size` bytes of `data` at the end of a stored file
// being filled through `fd` (as WriteIntoStorage's `write` does), `written`
// counting the bytes so far; every kWritebackBytes the system is told to
// start writing the bytes before to the disk, so the file's flush at the
// end finds little left to write. False with errno set on failure.
constexpr unsigned long long kWritebackBytes = 4u << 20;
bool WriteStored(int fd, const void *data, size_t size, unsigned long long &written);

// SyncStorage - flush `storage` itself (through `flusher`, beside what is
// still pending there) and wait until `flusher` has flushed everything
// handed to it; false with errno set when any of these flushes failed.
bool SyncStorage(const std::string &storage, CStorageFlusher &flusher);

// RemoveStorageEntry - remove the stored file `storage`/`relative`, and its
// subfolder when it has one (and that holds nothing else); never `storage`.
void RemoveStorageEntry(const std::string &storage, const std::string &relative);

// RemoveStorage - remove the whole storage folder; true when it is gone.
bool RemoveStorage(const std::string &storage);

// RemoveOwnStorage - for a sweep of what the process left behind: remove
// the storage folder only when it is wholly of this process's user's
// making and has a storage's shape (its files, at most one level of
// subfolders, no job "*.sfm"/"*.sf_" and no job's storage "*.d" folder in
// it), each judged on a descriptor of the entry itself (RemoveOwnTree,
// shared_folders.h). Anything else there (an entry of another account, a
// link, another tree renamed to the storage's name) leaves the whole tree:
// false with EPERM and the first such entry in `foreign`. True when the
// storage is gone (also when it was not there); false with errno set.
bool RemoveOwnStorage(const std::string &storage, std::string &foreign);

// MoveStorage - move a storage folder (a missing one is nothing to move),
// never over an existing one, copying across file systems; a copy that
// cannot be flushed (files or folders) is removed and the source kept, and
// so is a copy of a storage holding an entry that is no regular file of one
// link (shared_file.h), which is never followed.
bool MoveStorage(const std::string &from, const std::string &to);

// SyncFolder - flush a folder's entries to disk (renames, new files); false
// with errno set when the folder cannot be opened or flushed.
bool SyncFolder(const std::string &folder);

// FolderOf - the folder part of a path ("." when it has none).
std::string FolderOf(const std::string &path);

}  // namespace velt::jobfile
