// private_files.h - the machine root is for the program's own user only.
//
// The machine root holds the registry (with the mail passwords), the server
// database, the service table, locks and sockets. Every folder under it is
// made 0700 and every file 0600, whatever the umask: another local account
// can neither list nor read any of it. These calls are the one place that
// knows the modes; every module that creates something under the machine
// root uses them.
#pragma once

#include <string>
#include <sys/types.h>

namespace velt::platform {

// Modes of what lives under the machine root.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// MakePrivateFolder - create `path` (one level; its parent must exist) with
// kPrivateFolderMode. An existing folder is left as it is. True when the
// folder exists afterwards.
bool MakePrivateFolder(const std::string &path);

// PreparePrivateFile - before a database file is opened by a library that
// creates it with its own mode (SQLite: 0644): create it empty with
// kPrivateFileMode when missing; when it exists and others (group or
// world) may read or write it, take those rights away and log a warning
// naming the file and its former mode. False only when the file could not be
// created or tightened (the caller opens it anyway and fails on its own).
// Journals and WAL files of SQLite take the mode of their database.
bool PreparePrivateFile(const std::string &path);

}  // namespace velt::platform
