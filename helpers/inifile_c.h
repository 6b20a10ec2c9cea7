// inifile_c.h - velthlps::inifile_c, one ini file and a current section.
//
// Reads and writes go through the private-profile calls of the platform
// (platform/profile/private_profile.h): sections and keys are found without
// regard to case, a missing file, section or key reads as the default, and
// every write replaces the file atomically (readers see the old file or the
// new one, never a half-written one). Names and values are ANSI (UTF-8) and
// are converted to wide text for the profile calls. Values have no length
// limit of their own; only the caller's buffer bounds what readstring gives.
//
// Failure: false, never an exception; a failed open leaves no path. Every
// operation but open and close fails without a path; the key operations
// also fail without a section.
//
// An object belongs to one thread at a time; the profile calls serialize
// writers of one file within the process.
#pragma once

#include "helpers/string_c.h"
#include "platform/core/wintypes.h"

namespace velthlps {

class inifile_c {
public:
    // inifile_c - empty path and section.
    inifile_c();
    virtual ~inifile_c();
    inifile_c(const inifile_c &) = delete;
    inifile_c &operator=(const inifile_c &) = delete;

    // open - set the file: `path` as given, or with besideModule the name
    // `path` beside the module (null: the program). False for a null path,
    // when a path is set already, or when the module path is unknown (the
    // path then stays empty).
    virtual bool open(const char *path, bool besideModule, void *module);
    // close - forget path and section.
    virtual void close();
    // setsection - make `name` the current section; false without a path or
    // for a null name.
    virtual bool setsection(const char *name);
    // clearsection - no current section.
    virtual void clearsection();
    // deletesection - remove the named section with all its keys.
    virtual bool deletesection(const char *name);
    // deletekey - remove `key` from the current section.
    virtual bool deletekey(const char *key);
    // readstring - the value of `key` (or `def`, null meaning "") into buf,
    // cut to size - 1 bytes at a character boundary and always terminated.
    // False for a null key or buffer, a size below 1, or without path or
    // section (buf then holds "" when size allows).
    virtual bool readstring(const char *key, const char *def, char *buf, int size);
    // readnumber - the value's decimal digits (every other character
    // dropped) as an unsigned number, `def` when the key is missing; a
    // number above 4294967295 gives 4294967295 (never a wrapped value).
    virtual bool readnumber(const char *key, DWORD def, DWORD *out);
    // writestring - set `key` to `value` in the current section (the section
    // and the file are created when missing).
    virtual bool writestring(const char *key, const char *value);
    // writenumber - writestring of the value as "%lu".
    virtual bool writenumber(const char *key, DWORD value);

    // getpath / getsection - the current path and section ("" when none).
    const char *getpath() const { return m_path.c_str(); }
    const char *getsection() const { return m_section.c_str(); }

private:
    bool ready() const;

    string_c m_path;     // the file; empty when not open
    string_c m_section;  // the current section; empty when none
};

}  // namespace velthlps
