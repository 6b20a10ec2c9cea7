// module.h - modules: shared objects and resource files, by handle.
//
// LoadLibrary opens a module by file name: a name with a folder as given
// (backslashes are separators), else the file beside this program, in the
// folder of SetDllDirectory, then the system's search (dlopen). A shared
// object is opened with dlopen; a resource file (below), or any file when
// LOAD_LIBRARY_AS_DATAFILE is asked, is read for its strings. Loading the
// same file twice gives the same module with one more reference; FreeLibrary
// drops one. GetModuleHandle(null) is this program, never freed.
//
// Resource file: UTF-8 text whose first line is "velt-resources 1"; then
// one record per line, "<kind> <id> <data>", blank lines and lines starting
// with '#' ignored. Kind "string" holds a string table entry, its data a
// double-quoted text with the escapes \\ \" \n \r \t \xHH \uXXXX. Other kinds
// (dialog templates) are kept for their readers (ModuleResourceRecords).
// A malformed file fails to load with ERROR_BAD_EXE_FORMAT (193).
#pragma once

#include "platform/core/wintypes.h"
#include "platform/kernel/handle.h"

#include <string>
#include <vector>

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__ *;
using HMODULE = HINSTANCE;
using FARPROC = void (*)();

enum : DWORD {
    DONT_RESOLVE_DLL_REFERENCES = 0x1,
    LOAD_LIBRARY_AS_DATAFILE = 0x2,
    LOAD_WITH_ALTERED_SEARCH_PATH = 0x8,
    LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20,
    LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x40,
};

// LoadLibraryW / A / ExW / ExA - null with ERROR_MOD_NOT_FOUND (126) when
// no file is found, ERROR_BAD_EXE_FORMAT when it cannot be loaded.
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);

// FreeLibrary - drop one reference; the last one unloads.
BOOL FreeLibrary(HMODULE module);

// GetProcAddress - a symbol of a shared object; null with
// ERROR_PROC_NOT_FOUND (127) when missing (and for resource modules).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// GetModuleHandleW / A - this program for null; else a loaded module whose
// file name (or full path) equals `name` without regard to ASCII case.
// Null with ERROR_MOD_NOT_FOUND. No reference is added.
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE GetModuleHandleA(LPCSTR name);

// GetModuleFileNameW / A - the module's full path (null: this program,
// /proc/self/exe). Returns the length copied; a short buffer receives a cut
// and terminated path, the result is then `size` and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// GetDllDirectoryW / SetDllDirectoryW - the extra folder of the search
// (null or "" clears it). Get returns the length, or the size needed.
DWORD GetDllDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetDllDirectoryW(LPCWSTR path);

// LoadStringW / A - string `id` of a module's resources (null: the
// resources of this program's resource module are not implied - pass the
// handle). Copies at most size - 1 characters and a terminator and returns
// the count; 0 with ERROR_RESOURCE_NAME_NOT_FOUND (1814) when missing.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

namespace velt::platform {
// LastModuleLoadText - the system's text of this thread's last failed load
// of a shared object (dlerror), "" when the last load succeeded.
std::string LastModuleLoadText();
}  // namespace velt::platform

// ResourceRecord - one record of a resource file other than a string.
struct ResourceRecord {
    std::string kind;  // e.g. "dialog"
    DWORD id = 0;
    std::string data;  // the rest of the line, as written
};

// ReadQuotedResourceText - the double-quoted text at or after `pos` in a
// record's data (the escapes of a resource string), appended to out; pos
// then stands after the closing quote. False when malformed.
bool ReadQuotedResourceText(const std::string &data, size_t &pos, std::u16string &out);

// ModuleResourceRecords - the records of a resource module (copied); false
// for a bad handle or a module that is not a resource file.
bool ModuleResourceRecords(HMODULE module, std::vector<ResourceRecord> &out);

/*
 * Not provided: resources are reached only by LoadString (and by
 * ModuleResourceRecords for their other readers), and threads end by
 * returning from their routine. These fail with ERROR_CALL_NOT_IMPLEMENTED
 * (120): null, FALSE, or (FreeLibraryAndExitThread) the module freed and
 * the call returning.
 */
struct HRSRC__;
using HRSRC = HRSRC__ *;
using HGLOBAL = void *;
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void *LockResource(HGLOBAL data);
BOOL FreeResource(HGLOBAL data);
void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);
