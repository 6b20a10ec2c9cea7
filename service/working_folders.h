// working_folders.h - the folders the MTA works in, made before it starts.
//
// The program owns "temp" and "SinkDrop" in its folder, and the incoming
// and outgoing folders while the configuration leaves them at their
// defaults ("in" and "out" in the program's folder): those are created,
// with their parents, when missing. An incoming or outgoing folder that the
// configuration puts elsewhere belongs to the fax server's installation: it
// must exist (a share that is not mounted is not replaced by a local folder
// that no one reads).
#pragma once

#include "service/shared_group.h"

#include <string>

// MakeWorkingFolders - "" when every folder is there (and "SinkDrop", the
// incoming and the outgoing folder are shared with the configured `groups`:
// shared_group.h, and held open as the file layer's shared folders:
// platform/files/shared_folders.h), else why not (one sentence naming the
// folder or the group and the system's error).
std::string MakeWorkingFolders(const std::string &programFolder, const std::string &inDir, const std::string &outDir,
                               const SharedGroups &groups = {});
