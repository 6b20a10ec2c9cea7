// remembered_paths.h - CRememberedPaths, the entries of a folder that a pass
// has told of and leaves alone for the rest of the run (a mail that could
// not be kept as ".bad", a commit record that could not be set aside), so
// that each is logged once and never acted on again while it stays.
//
// It is the file layer's memory of entries left in place
// (platform/files/left_entries.h): every such entry is remembered for as
// long as it stays, and those that are gone are forgotten as the memory
// grows. One user at a time.
#pragma once

#include "platform/files/left_entries.h"

using CRememberedPaths = velt::platform::CLeftEntries;
