// registered_messages.cpp - message numbers registered by name, shared by
// every thread of the process (see window.h and broadcast.h).
#include "platform/window/window.h"

#include "platform/window/broadcast.h"
#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/window/window_state.h"

using namespace velt::window;

std::u16string RegisteredMessageName(UINT msg)
{
    std::lock_guard<std::mutex> g(KernelLock());
    for (const auto &[name, id] : WindowTables().registered)
        if (id == msg)
            return name;
    return u"";
}

UINT RegisterWindowMessageW(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string key(name);
    for (char16_t &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c - 'A' + 'a');
    std::lock_guard<std::mutex> g(KernelLock());
    auto it = WindowTables().registered.find(key);
    if (it != WindowTables().registered.end())
        return it->second;
    if (WindowTables().nextMessage > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UINT id = WindowTables().nextMessage++;
    WindowTables().registered.emplace(std::move(key), id);
    return id;
}

UINT RegisterWindowMessageA(LPCSTR name)
{
    // Registered names are ASCII identifiers; other bytes are kept as they
    // are (one character each), which keeps equal names equal.
    if (!name)
        return RegisterWindowMessageW(nullptr);
    std::u16string w;
    for (const char *p = name; *p; ++p)
        w += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return RegisterWindowMessageW(w.c_str());
}
