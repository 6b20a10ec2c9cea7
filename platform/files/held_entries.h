// held_entries.h - files the process keeps in a shared folder, reached
// through the descriptor it holds instead of through their name.
//
// A file the process made below a shared folder and keeps open (a summary's
// details file in the in folder) can still be named by path to code that
// only knows the path (a report step that appends to it, a template that
// includes it). Other accounts may rename another file over that name in
// between. Once held here, an open of that path through the file layer
// (EntryOpen without O_CREAT) opens the held file itself, reopened through
// /proc/self/fd with its own file offset, whatever entry holds the name
// now: a file swapped in is never read or written in its place.
//
// Paths are compared after lexical normalisation ("a//b/./c" is "a/b/c").
// The holder keeps the descriptor open until it lets go of the path.
//
// Threads. Every function may be called from any thread.
#pragma once

#include <string>

namespace velt::platform {

// HoldEntry - from now on `path` names the file open on `fd`.
void HoldEntry(const std::string &path, int fd);
// LetGoOfEntry - `path` is opened by its name again.
void LetGoOfEntry(const std::string &path);
// OpenHeldEntry - a new descriptor of the file held as `path`, opened with
// `flags` (O_CLOEXEC added, O_NOFOLLOW and O_CREAT ignored); -1 with
// ENOENT when `path` is not held, or errno of the reopen.
int OpenHeldEntry(const std::string &path, int flags);

}  // namespace velt::platform
