// job_storage.h - the folder that holds a job's body and attachments.
//
// A job "x/NAME.ext" keeps its files in "x/NAME.d/", each in a subfolder of
// its own ("0/", "1/", ... for attachments, "body/" for the body), so a file
// keeps its own name (callers read meaning into names and extensions) and two
// attachments of the same name never meet. The folder has the job's name
// without its extension, so the commit (".sf_" -> ".sfm") keeps it.
// Paths here are native (slashes, UTF-8). Failures set the last error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velt::jobfile {

// StorageFolderOf - the storage folder of the job at `jobPath`.
std::string StorageFolderOf(const std::string &jobPath);

// CopyIntoStorage - copy the file `source` into `storage`/`sub`/ under its own
// file name, its bytes flushed to disk; the name relative to the storage
// folder into `relative`. The folders are made when missing. The new names
// are not yet flushed: SyncStorage must succeed before anything durable
// refers to the copy (the storage is private to a job not yet written, so
// no reader sees it before then). False on failure, leaving no partial copy.
bool CopyIntoStorage(const std::string &storage, const std::string &sub, const std::string &source,
                     std::string &relative);

// WriteIntoStorage - make the new empty file `storage`/`sub`/`name` (the
// file-name part of `name`) and let `write` fill it through its path; then
// flush its bytes. The name relative to the storage folder into `relative`.
// As for CopyIntoStorage, the new names still need SyncStorage. False on
// failure (also when `write` returns false), leaving no partial file.
bool WriteIntoStorage(const std::string &storage, const std::string &sub, const std::string &name,
                      const std::function<bool(const std::string &path)> &write, std::string &relative);

// SyncStorage - flush the names of the copies made into `storage`/`sub`/ for
// each of `subs`, then of `storage` itself; false with errno set on failure.
bool SyncStorage(const std::string &storage, const std::vector<std::string> &subs);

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
