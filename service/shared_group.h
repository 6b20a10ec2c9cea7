// shared_group.h - the folders other programs drop files into or exchange
// files through, shared with groups of the system.
//
// Two roles write into the program's shared folders when they run as other
// users: the drop writer (the mail server's pipe user, which handles mail
// from outside) creates mail files in "SinkDrop"; the fax server creates
// its results in the incoming folder and takes the MTA's jobs from the
// outgoing one. The administrator names a group for each role in the
// registry, under the E2FG configuration key (both REG_SZ):
//
//   "dropgroup"    the drop group, given "SinkDrop";
//   "sharedgroup"  the exchange group, given the incoming and the outgoing
//                  folder, and "SinkDrop" too when "dropgroup" is not set
//                  (one group in both roles).
//
// The modes give each group the least it needs, as a mail queue's drop
// folder does (the sticky bit lets only an entry's owner, or the folder's
// owner, rename or remove the entry; setgid gives every entry made inside
// the folder's group, so the MTA reads and moves what the groups made):
//
//   SinkDrop  3730  the group creates entries and renames or removes its
//                   own; it cannot list the folder, so it never learns the
//                   names the MTA uses there.
//   in        3770  the group lists, creates, and renames or removes its
//                   own entries; the MTA's own folders and files stay the
//                   MTA's.
//   out       2770  the fax server takes (renames, removes) the MTA's jobs.
//
// Nothing else of the program's folder is given to a group. Without either
// value the folders keep the owner's modes.
#pragma once

#include <string>

// The registry values naming the groups, under kSharedGroupKey of
// HKEY_LOCAL_MACHINE.
extern const char kSharedGroupKey[];
extern const char kSharedGroupValue[];
extern const char kDropGroupValue[];

// SharedGroups - the groups of the configuration ("" for a value not set).
struct SharedGroups {
    std::string drop;      // "dropgroup"
    std::string exchange;  // "sharedgroup"
};

// ReadSharedGroups - both values as the configuration holds them.
SharedGroups ReadSharedGroups();

// ShareFoldersWithGroups - give the drop folder to the drop group (the
// exchange group when none is set) and the incoming and outgoing folders to
// the exchange group, with the modes above. "" when done (or no group is
// set), else one sentence naming the group and the value that names it, or
// the folder, and the system's error.
std::string ShareFoldersWithGroups(const std::string &dropFolder, const std::string &inDir,
                                   const std::string &outDir, const SharedGroups &groups);
