// resources_c.h - velthlps::resources_c, the holder of a resource module
// (the program's resource file of numbered strings, platform/module).
//
// load names and loads a module (false when one is held already);
// loadbesidemodule loads the file of that name beside the program; attach
// holds a module loaded by someone else without ever freeing it; release
// frees a loaded module and clears the holder (also done at destruction).
// getstring copies string `id` into the caller's buffer and is true; without
// a module the buffer receives "No module loaded for resource id '<id>'",
// for a missing string "String resource id '<id>' not found in module
// '<name>'", and the result is false, so a caller that ignores the result
// shows the message in place of the text. One object per thread at a time.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/module/module.h"

namespace velthlps {

class resources_c {
public:
    resources_c() = default;
    ~resources_c() { release(); }
    resources_c(const resources_c &) = delete;
    resources_c &operator=(const resources_c &) = delete;

    bool load(const char *name);
    bool loadbesidemodule(const char *fileName);
    void attach(HMODULE module);
    void release();
    bool getstring(UINT id, char *buffer, int size);
    HMODULE getmodule() const { return m_module; }

private:
    bool m_attached = false;
    HMODULE m_module = nullptr;
    char m_name[260] = {};
    char m_message[512] = {};
};

}  // namespace velthlps
