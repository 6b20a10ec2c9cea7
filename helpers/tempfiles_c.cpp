// tempfiles_c.cpp - velthlps::tempfiles_c.

#include "helpers/tempfiles_c.h"

#include "helpers/hlp_files.h"
#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"

#include <cstring>

namespace velthlps {

namespace {

using velt::platform::Utf16FromUtf8;

}  // namespace

tempfiles_c::tempfiles_c() = default;

tempfiles_c::tempfiles_c(const char *folder, const char *prefix) { setfolder(folder, prefix); }

tempfiles_c::~tempfiles_c()
{
    if (m_delete) {
        for (const auto &path : m_files) {
            std::u16string wide = Utf16FromUtf8(path);
            if (layer::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
                layer::DeleteFileW(wide.c_str());
        }
    }
    m_files.clear();
}

void tempfiles_c::setfolder(const char *folder, const char *prefix)
{
    m_prefix.assign(prefix ? prefix : "");
    m_folder.assign(folder ? folder : "");
}

void tempfiles_c::setdeleteflag(bool flag) { m_delete = flag; }

bool tempfiles_c::createfilenameA(const char *extension, char *path, int size)
{
    if (!path || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    path[0] = 0;
    /*
     * Initialize: the folder (the temporary folder unless one is set).
     */
    char folder[4096];
    if (m_folder.length() > 0)
        velt::platform::CopyToNarrow(m_folder.c_str(), folder, sizeof(folder));
    else if (!hlp_files_c::gettempfolderA(folder, sizeof(folder)))
        return false;
    /*
     * Create the file new under a generated name. Another process may take
     * a name between the test of the generator and our create, so the
     * create itself decides (CREATE_NEW) and another name is generated.
     */
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char generated[4096];
        if (!hlp_files_c::generatefilenameA(folder, extension ? extension : "tmp", nullptr, 0, generated,
                                            sizeof(generated), m_prefix.length() > 0 ? m_prefix.c_str() : nullptr))
            return false;
        // The path as the file system takes it (joined with "/").
        std::string full = velt::platform::NativePath(generated);
        HANDLE file = layer::CreateFileW(Utf16FromUtf8(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
                continue;
            return false;
        }
        layer::CloseHandle(file);
        m_files.push_back(full);
        if (full.size() + 1 > static_cast<size_t>(size)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        memcpy(path, full.c_str(), full.size() + 1);
        return true;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

}  // namespace velthlps
