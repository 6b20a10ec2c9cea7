// entry_names.h - names of entries that other accounts chose (a drop, a
// result job, an SMS job in the shared folders), as the MTA may take them
// and as its log lines show them.
//
// A name is a string of bytes: it may hold a line end, a terminal's escape
// sequence or bytes that are no UTF-8. Put into a record of lines, a path
// built by text or a log line, such a name can pass for something else (a
// second record line, a forged log line). The MTA therefore takes only
// names that are plain text (IsTakableName); everything else is left where
// it is, told of once (untaken_names.h). A log line that shows a name from
// a shared folder shows it through EscapedName, so that no byte of it is
// read as anything but part of the name.
//
// Threads. Both functions are pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velt::platform {

// IsTakableName - whether `name` (one entry's name, as the folder lists
// it) is plain text: valid UTF-8 without control characters (bytes below
// 0x20, 0x7F, and the C1 controls U+0080 to U+009F). Says nothing of
// separators or "." and "..": the callers check the name form they expect.
bool IsTakableName(std::string_view name);

// EscapedName - `text` with the bytes of every control character (as
// above), every byte that is not part of valid UTF-8 and the backslash
// written as "\xNN" (two lower-case hex digits): "a\nb" becomes "a\x0ab".
// Plain text is returned as it is.
std::string EscapedName(std::string_view text);

}  // namespace velt::platform
