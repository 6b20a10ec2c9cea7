// untaken_names.h - the entries of the shared folders that no listing
// hands out for their names, each told of once for as long as it stays.
//
// Every wildcard search of a folder at or below a shared folder
// (FindFirstFile, and so velthlps::dirfilelist_c and every thread's job and
// mail listing built on it) passes over an entry whose name is no plain
// text (entry_names.h: a control character, bytes that are no UTF-8): the
// caller never sees it, so it enters no record, path or log line of the
// MTA, and it neither counts against a listing's bound nor crowds out the
// entries to take. The entry is left where it is (renaming it would keep
// the name); the search hands it here instead, and the first search that
// meets it has it told of, once, by the teller the service sets (its
// service log), with the name escaped. The memory is the left-in-place
// memory of the listings (CLeftEntries): an entry born later under the
// same name is told of anew, and entries gone are forgotten.
//
// Threads. Every function may be called from any thread; the teller is
// called outside the memory's lock, on the thread of the search.
#pragma once

#include <cstdint>
#include <string>

namespace velt::platform {

// UntakenNameTeller - tells of one entry passed over: `escapedPath` is its
// folder and name, the name escaped (EscapedName).
using UntakenNameTeller = void (*)(const std::string &escapedPath);

// SetUntakenNameTeller - from now on `teller` tells (null: nobody; the
// entries are remembered all the same).
void SetUntakenNameTeller(UntakenNameTeller teller);

// PassOverUntakenName - a search passed over the entry at `path` (folder,
// "/", its raw name), born at `birth`: told of now unless it was before.
void PassOverUntakenName(const std::string &path, uint64_t birth);

// UntakenNamesTold - how many entries were told of since the start (for
// tests).
uint64_t UntakenNamesTold();

}  // namespace velt::platform
