// tempfiles_c.cpp - velthlps::tempfiles_c.

#include "helpers/tempfiles_c.h"

#include "helpers/layer_calls.h"
#include "platform/core/lasterror.h"
#include "platform/core/localtime.h"
#include "platform/files/text_convert.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace velthlps {

namespace {

using velt::platform::Utf16FromUtf8;

// tempfolder - the system's temporary folder without its trailing separator.
std::string tempfolder()
{
    char16_t path[1024];
    DWORD n = layer::GetTempPathW(1024, path);
    if (n == 0 || n >= 1024)
        return "/tmp";
    std::string folder = velt::platform::Utf8FromUtf16(path);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

// firstnumber - where the search for a free name starts: the time of day
// in milliseconds plus a process-wide counter, so names made one after the
// other rarely collide. Uniqueness itself comes from CREATE_NEW.
DWORD firstnumber()
{
    static std::atomic<DWORD> counter{0};
    SYSTEMTIME now;
    GetLocalTime(&now);
    DWORD n = (((static_cast<DWORD>(now.wDay) * 24 + now.wHour) * 60 + now.wMinute) * 60 + now.wSecond) * 1000;
    return n + now.wMilliseconds + counter.fetch_add(1) + 1;
}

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
     * Initialize: folder, prefix (three characters at most) and the
     * extension behind its last dot.
     */
    std::string folder = m_folder.length() > 0 ? m_folder.c_str() : tempfolder();
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    std::string prefix = std::string(m_prefix.c_str()).substr(0, 3);
    std::string ext = extension ? extension : "tmp";
    size_t dot = ext.rfind('.');
    if (dot != std::string::npos)
        ext = ext.substr(dot + 1);
    /*
     * Create the file new under the first free name. Another thread or
     * process may take a name between our test and our create, so the
     * create itself decides (CREATE_NEW) and we try the next number.
     */
    DWORD n = firstnumber();
    for (int attempt = 0; attempt < 100000; ++attempt, ++n) {
        char name[64];
        snprintf(name, sizeof(name), "%s%08X.%s", prefix.c_str(), static_cast<unsigned>(n), ext.c_str());
        std::string full = folder + name;
        HANDLE file = layer::CreateFileW(Utf16FromUtf8(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS || err == ERROR_SHARING_VIOLATION)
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
