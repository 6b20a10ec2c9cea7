// shared_group.h - the folders other programs drop files into, shared with
// one group of the system.
//
// The drop producer writes into "SinkDrop", the fax server reads and writes
// the incoming and outgoing folders. When they run as other users, the
// administrator names a group that those users belong to in the registry
// value "sharedgroup" (REG_SZ) under the E2FG configuration key. Each of
// the three folders then belongs to that group and gets mode 2770: members
// may create and rename files there, and the setgid bit gives every file
// made inside the folder's group, so the MTA can read and move what they
// drop. Nothing else of the program's folder is given to the group. Without
// the value the folders keep the owner's modes.
#pragma once

#include <string>
#include <vector>

// The registry value naming the group, under kSharedGroupKey of
// HKEY_LOCAL_MACHINE.
extern const char kSharedGroupKey[];
extern const char kSharedGroupValue[];

// ReadSharedGroup - the group named in the configuration; "" when none.
std::string ReadSharedGroup();

// ShareFoldersWithGroup - give each folder to `group` with mode 2770.
// "" when done (or `group` is empty), else one sentence naming the group or
// the folder and the system's error.
std::string ShareFoldersWithGroup(const std::vector<std::string> &folders, const std::string &group);
