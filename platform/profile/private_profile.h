// private_profile.h - ini files with the platform's private-profile rules.
//
// File form: lines ending in CR LF (a lone LF is accepted on reading);
// "[name]" starts a section; "key=value" sets a key; a line whose first
// non-blank character is ';' is a comment; blank and other lines are kept
// as they are. Section and key names are compared without regard to ASCII
// case and with surrounding blanks ignored; the first of duplicates counts.
// Text is UTF-8 (the ANSI code page); a file that starts with a UTF-16LE or
// UTF-8 byte-order mark is read in that form and rewritten in it.
//
// Reading (GetPrivateProfileStringW):
//   - section and key given: the value with surrounding blanks removed and
//     one pair of matching surrounding quotes (" or ') dropped; when the
//     file, section or key is missing, the default (null: "") with trailing
//     blanks removed.
//   - key null: every key name of the section; section null: every section
//     name; each terminated, the list ended by one more terminator.
//   The result is the number of characters copied without the terminator.
//   A value that does not fit is cut to size - 1 characters (never inside a
//   surrogate pair) and the result is size - 1; a cut list ends with two
//   terminators and the result is size - 2. Size 0 copies nothing.
//
// Writing (WritePrivateProfileStringW):
//   - key and value given: the key is replaced in place, or added behind
//     the last key line of the section, or the section is appended at the
//     end of the file (which is created when missing);
//   - value null: the key is removed; key null: the section is removed with
//     all its lines. Removing what is not there, or writing a line that is
//     already there, succeeds and leaves the file untouched.
//   Comments and other lines stay. The new file replaces the old atomically
//   (platform/files/replace_file.h): a reader sees the old or the new file,
//   never a part, and a failed write leaves the old file. Writes are
//   serialized within the process and, through a lock on the file's folder,
//   with writers in other processes, so no writer loses another's keys.
//   False (last error set) for a null section or file name, a file that
//   cannot be read (other than missing), a malformed name (a key holding
//   '=' or a line end, a section holding ']' or a line end, a value holding
//   a line end), or a failed replace.
//
// GetProfileString/WriteProfileString work on "win.ini" in the Windows folder.
// A file larger than 16 MiB is treated as unreadable.
#pragma once

#include "platform/core/wintypes.h"

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                               LPCWSTR file);
// GetPrivateProfileStringA - the same in ANSI (UTF-8) text; sizes in bytes,
// cut on a character boundary.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file);
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size);
DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size);
BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value);
BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);
