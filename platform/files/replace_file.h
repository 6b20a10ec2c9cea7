// replace_file.h - replace a file that other programs read, atomically.
//
// ReplaceFileContents writes the new content to a temporary name in the same
// folder, flushes it to disk with fsync, renames it over the target and
// fsyncs the folder. A reader therefore sees either the old file or the whole
// new one, never a half-written or missing file, and a crash leaves one of
// the two behind. On failure the target is unchanged, the temporary file is
// removed, and the result is false with the last error set - except when
// only the final flush of the folder failed: the target then holds the new
// content, but the result is false all the same (the replacement may not
// survive a crash).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace velt::platform {

// ReplaceFileContents - make `path` hold exactly `content` (see above), as a
// file of `mode` exactly (below a shared folder, the mode of its place:
// shared_folders.h). The temporary name carries 128 random bits.
bool ReplaceFileContents(const std::string &path, std::string_view content, mode_t mode = 0644);

// TargetOfTemporary - the path a temporary of ReplaceFileContents stands
// in for: `name` less its ".tmp.<pid>.<n>" ending (pid and n decimal), the
// form a start-up sweep meets when a replacement was cut off; empty when
// `name` has no such ending.
std::string TargetOfTemporary(const std::string &name);

// ReadWholeFile - the content of `path` into `out`; false (last error set)
// when it cannot be read. Files larger than `limit` bytes are refused.
bool ReadWholeFile(const std::string &path, std::string &out, size_t limit = 16u << 20);

// ReadWholeDescriptor - the same from the open file `fd` (from its current
// position; closed in any case).
bool ReadWholeDescriptor(int fd, std::string &out, size_t limit = 16u << 20);

}  // namespace velt::platform
