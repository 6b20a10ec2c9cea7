// reg_text.h - the text form of registry values that velt-reg reads and writes.
//
// One value per line, UTF-8:
//     "Name" = REG_SZ "text"            (also REG_EXPAND_SZ)
//     "List" = REG_MULTI_SZ "a" "b"     (no strings: an empty list)
//     "Count" = REG_DWORD 0x0000000a    (also REG_QWORD, 16 digits)
//     "Blob" = REG_BINARY 00 01 ff
//     "Raw" = REG_SZ hex: 41 00         (any type may be given as raw bytes)
//     "Odd" = 0x0000000b hex: 01        (a type without a name: its number)
// Keys are lines "[HKLM\path\to\key]"; a key name holding a control
// character (a line break) is written quoted, with the escapes below and
// its backslashes doubled: ["HKLM\\path\\two\nlines"]. "" is the key's
// default value; lines
// starting with '#' and blank lines are ignored. Text uses the escapes \\ \"
// \n \r \t and \xHH. A value whose bytes the readable form would not give back
// exactly (no terminator, an odd length, an unpaired surrogate) is written
// with "hex:", so export followed by import gives back every byte.
#pragma once

#include "platform/core/wintypes.h"

#include <optional>
#include <string>
#include <vector>

namespace velt::regtool {

struct RegValue {
    std::string name;        // UTF-8
    DWORD type = 0;
    std::vector<BYTE> data;  // as stored (text types: UTF-16LE)
};

// FormatValue - the value's line (without line end).
std::string FormatValue(const RegValue &v);

// ParseValue - a value line; nullopt with *error set when it is malformed.
std::optional<RegValue> ParseValue(const std::string &line, std::string *error);

// ValueFromArgs - a value from velt-reg set's TYPE and DATA arguments.
std::optional<RegValue> ValueFromArgs(const std::string &name, const std::string &type,
                                      const std::vector<std::string> &data, std::string *error);

// FormatKeyLine - the key line of a full key name ("HKLM\path").
std::string FormatKeyLine(const std::string &fullName);

// ParseKeyLine - the full key name of a key line in either form; nullopt
// with *error set when it is malformed.
std::optional<std::string> ParseKeyLine(const std::string &line, std::string *error);

// TypeName - "REG_SZ" ... or "0x0000000b" for a type without a name.
std::string TypeName(DWORD type);

}  // namespace velt::regtool
