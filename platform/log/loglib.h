// loglib.h - the log library: leveled logs opened by an init format.
//
// A log is opened with an init format that names its fields, followed by
// the fields' values in the same order:
//   %source          text    the component writing ("zqmta", "SMS_THREAD")
//   %csvlogname      text    the log's file name (see below)
//   %productregistry text    product registry key; accepted, not used
//   %locking         number  locking mode; every mode locks (see log_file.h)
//   %loglevel        number  0 to 3: the least important level written (a
//                            line is written when its level is <= this);
//                            without the field every level is written
//   %csvlimit        number  size limit of the file in bytes (0: 0x500000)
// e.g. "%source;%csvlogname;%locking;%loglevel;%csvlimit". Texts are narrow
// (UTF-8) for LogLibOpenA and UTF-16 for LogLibOpenVW; numbers are int.
// An init format with a field not listed here opens nothing (the types of
// the values that follow would be unknown).
//
// The file is <program folder>/logs/<csvlogname>, with ".csv" added when the
// name has no extension; logs opened with the same name share it. It is a
// CSV file: the header "Date,Time,Level,Thread,Source,Message", then one
// line per write: date, local time with milliseconds, level name, thread
// id, source and the message in double quotes (quotes doubled, control
// characters as blanks). The message is cut at 2047 characters (narrow text
// at a UTF-8 character boundary).
//
// Levels are passed as a pair; the first number is the level (0 error,
// 1 warning, 2 information, 3 and above debug), the second is accepted for
// the callers' sake. Writes through handle 0 or an unknown handle do
// nothing. Every function is thread-safe; the same handle may be used from
// any number of threads at once.
#pragma once

#include "platform/core/wintypes.h"

#include <cstdarg>
#include <cstddef>
#include <string>

// LogLibOpenA - open a log; *handle becomes its handle, or 0 on failure.
void LogLibOpenA(DWORD *handle, const char *initFormat, ...);
// LogLibOpenVW - the same with UTF-16 format and texts.
void LogLibOpenVW(DWORD *handle, const char16_t *initFormat, va_list values);
// LogLibClose - close the handle (nothing for 0 or an unknown handle).
void LogLibClose(DWORD handle);
// LogLibWriteVA / LogLibWriteVW - format (platform rules, format.h) and
// write one line at the level pair.
void LogLibWriteVA(DWORD handle, int level, int level2, int reserved1, int reserved2, const char *format,
                   va_list args);
void LogLibWriteVW(DWORD handle, int level, int level2, int reserved1, int reserved2,
                   const char16_t *format, va_list args);

namespace velt::log {

// The longest message written, in characters.
constexpr size_t kMaxMessage = 2047;

// LogFilePath - the file a log handle writes to ("" for an unknown handle).
std::string LogFilePath(DWORD handle);

}  // namespace velt::log
