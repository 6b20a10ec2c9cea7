// tempfiles_c.h - velthlps::tempfiles_c, temporary files that are deleted
// when their owner goes away.
//
// tempfiles_c makes unique names in a folder (the temporary folder unless
// one is set), creating each file empty and new (CREATE_NEW), so no other
// thread or process can be handed the same name; it records every name. At
// destruction, while the delete flag is set (it is at construction), every
// recorded file that still exists is deleted.
//
// Failure: false, never an exception. An object belongs to one thread.
#pragma once

#include "helpers/string_c.h"
#include "platform/core/wintypes.h"

#include <string>
#include <vector>

namespace velthlps {

class tempfiles_c {
public:
    // tempfiles_c - in the temporary folder, no prefix; or setfolder(folder, prefix).
    tempfiles_c();
    tempfiles_c(const char *folder, const char *prefix);
    ~tempfiles_c();
    tempfiles_c(const tempfiles_c &) = delete;
    tempfiles_c &operator=(const tempfiles_c &) = delete;

    // setfolder - the folder (null: the temporary folder) and the name
    // prefix (null: none; at most three characters are used).
    void setfolder(const char *folder, const char *prefix);
    // setdeleteflag - whether destruction deletes the recorded files.
    void setdeleteflag(bool flag);
    // createfilenameA - create a new empty file with a unique name and the
    // extension (text behind its last dot; null: "tmp") in the folder, record
    // it and copy its full path into path (cut to size - 1; false when it
    // does not fit, the file is then still recorded and deleted later).
    bool createfilenameA(const char *extension, char *path, int size);

private:
    bool m_delete = true;             // delete the recorded files at destruction
    string_c m_folder;                // the folder; the temporary folder when empty
    string_c m_prefix;                // name prefix, may be empty
    std::vector<std::string> m_files; // full paths of the files made
};

}  // namespace velthlps
