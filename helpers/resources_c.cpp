// resources_c.cpp - the resource module holder.
#include "helpers/resources_c.h"

#include "helpers/hlp_files.h"
#include "helpers/system_layers.h"
#include "platform/files/text_convert.h"

#include <cstdio>
#include <cstring>

namespace velthlps {

// Fails while a module is held, so a second load needs release first. The name is kept for error
// messages, cut to fit m_name. The file is loaded as a data file only, so none of its code runs.
bool resources_c::load(const char *name)
{
    if (!name || m_module)
        return false;
    std::snprintf(m_name, sizeof m_name, "%s", name);
    std::u16string w = velt::platform::Utf16FromUtf8(name);
    m_module = CurrentSystemDLL()->LoadLibraryExW(w.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Marks the module as loaded here, so release frees it.
    m_attached = false;
    return m_module != nullptr;
}

bool resources_c::loadbesidemodule(const char *fileName)
{
    char path[4096];
    // Turns fileName into a full path beside the program; a null name or a failed lookup fails
    // before any load.
    if (!fileName || !hlp_files_c::getmodulepathA(fileName, nullptr, path, sizeof path, nullptr))
        return false;
    return load(path);
}

void resources_c::attach(HMODULE module)
{
    // Frees a module loaded here beforehand; the new module is then held with m_attached set, so
    // neither release nor the destructor frees it.
    release();
    m_module = module;
    m_attached = true;
}

void resources_c::release()
{
    if (m_module && !m_attached)
        CurrentSystemDLL()->FreeLibrary(m_module);
    m_module = nullptr;
    m_attached = false;
    m_name[0] = 0;
}

bool resources_c::getstring(UINT id, char *buffer, int size)
{
    if (!buffer || size < 1)
        return false;
    bool ok = false;
    if (!m_module) {
        std::snprintf(m_message, sizeof m_message, "No module loaded for resource id '%lu'", static_cast<unsigned long>(id));
    } else if (LoadStringA(m_module, id, m_message, sizeof m_message) > 0) {
        ok = true;
    } else {
        std::snprintf(m_message, sizeof m_message, "String resource id '%lu' not found in module '%s'",
                      static_cast<unsigned long>(id), m_name);
    }
    // Copies into the caller's buffer, bounded by size.
    velt::platform::CopyToNarrow(m_message, buffer, static_cast<size_t>(size));
    return ok;
}

}  // namespace velthlps
