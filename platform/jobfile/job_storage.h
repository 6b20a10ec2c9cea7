// job_storage.h - the folder that holds a job's body and attachments.
//
// A job "x/NAME.ext" keeps its files in "x/NAME.d/", each in a subfolder of
// its own ("0/", "1/", ... for attachments, "body/" for the body), so a file
// keeps its own name (callers read meaning into names and extensions) and two
// attachments of the same name never meet. The folder has the job's name
// without its extension, so the commit (".sf_" -> ".sfm") keeps it.
// Paths here are native (slashes, UTF-8). Failures set the last error.
#pragma once

#include "platform/jobfile/storage_flusher.h"

#include <functional>
#include <string>
#include <vector>

namespace velt::jobfile {

// StorageFolderOf - the storage folder of the job at `jobPath`.
std::string StorageFolderOf(const std::string &jobPath);

// CopyIntoStorage - copy the file `source` into `storage`/`sub`/ under its own
// file name; the name relative to the storage folder into `relative`. The
// folders are made when missing. The copy's bytes and its subfolder are
// flushed by `flusher`: SyncStorage must succeed before anything durable
// refers to the copy (the storage is private to a job not yet written, so
// no reader sees it before then). False on failure, leaving no partial copy.
bool CopyIntoStorage(const std::string &storage, const std::string &sub, const std::string &source,
                     std::string &relative, CStorageFlusher &flusher);

// WriteIntoStorage - make the new empty file `storage`/`sub`/`name` (the
// file-name part of `name`) and let `write` fill it through its descriptor
// (open for writing, at offset 0; not to be closed by `write`). The name
// relative to the storage folder into `relative`. As for CopyIntoStorage,
// `flusher` flushes the file and its subfolder, and SyncStorage must follow.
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

// RemoveStorageEntry - remove `storage`/`relative` and its subfolder.
void RemoveStorageEntry(const std::string &storage, const std::string &relative);

// RemoveStorage - remove the whole storage folder; true when it is gone.
bool RemoveStorage(const std::string &storage);

// MoveStorage - move a storage folder (a missing one is nothing to move),
// never over an existing one, copying across file systems; a copy that
// cannot be flushed (files or folders) is removed and the source kept.
bool MoveStorage(const std::string &from, const std::string &to);

// SyncFolder - flush a folder's entries to disk (renames, new files); false
// with errno set when the folder cannot be opened or flushed.
bool SyncFolder(const std::string &folder);

// FolderOf - the folder part of a path ("." when it has none).
std::string FolderOf(const std::string &path);

}  // namespace velt::jobfile
