// paths.h - where the program's folder and the machine's state live.
//
// The program's folder holds what the system keeps beside the program
// (temp, SinkDrop, in, out, logs, markers, templates, resources). It is the
// folder of the executable, unless VELT_PROGRAM_DIR names another one.
// The machine root holds what a Windows machine keeps for all programs
// (registry, service table, named locks, window directory, server database).
// It is VELT_MACHINE_ROOT, or "machine" in the program's folder.
// Both are read from the environment on every call, so tests can point them
// at temporary folders. Results carry no trailing separator.
#pragma once

#include <string>

namespace velt::platform {

// ProgramFolder - the program's folder (see above).
std::string ProgramFolder();

// ProgramPath - the full path of the running executable (/proc/self/exe).
std::string ProgramPath();

// MachineRoot - the machine root (see above); created when missing, for
// the owner only (private_files.h).
std::string MachineRoot();

// MachineRootPath - the machine root (see above), never created: for those
// that only look whether a machine is there.
std::string MachineRootPath();

}  // namespace velt::platform
