// intake_folder.h - the MTA's private intake folder inside the sink-drop
// folder, "SinkDrop/incoming", and the folders and files of its own made
// there.
//
// The sink-drop folder is shared with the drop writers; the intake folder
// is not: a folder of the MTA's user, mode 0700 whatever the umask, so no
// other account may list it, enter it, or open, make, rename or remove any
// name in it. A mail is claimed by one rename from the sink-drop folder into
// it, and everything the MTA does with the mail after that happens there
// (the normalised file, commit records, answer marks, ".bad", "Ignored").
#pragma once

#include <string>
#include <sys/types.h>

// The intake folder's name in the sink-drop folder, and the folder of loop
// mail and bounces inside it.
inline constexpr char kIntakeFolderName[] = "incoming";
inline constexpr char kIgnoredFolderName[] = "Ignored";

// PrivateFolder - make sure `path` is a folder of this process's user with
// the mode 0700, set explicitly: anything else under its name (another
// account's folder, a link, a file) is set aside ("<path>.bad", ...) with
// one log line naming `who`, and a fresh folder made. False with errno set
// (and a log line) when it cannot be had.
bool PrivateFolder(const std::string &path, const char *who);

// SetPrivateMode - set the mode of the entry at `path` itself (never what a
// link names) to `mode`, whatever the umask made it; false with errno set.
bool SetPrivateMode(const std::string &path, mode_t mode);

// NewHexDigits - 32 upper-case hex digits of 128 random bits (a new GUID),
// for the names the intake gives a mail.
std::string NewHexDigits();
