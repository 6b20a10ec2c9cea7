// resources.cpp - the resource library of the service.
#include "service/resources.h"

#include "platform/module/module.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// The lock serializes loads so two threads never both load the library. g_module is atomic so
// LoadServiceString can read it without the lock.
std::mutex g_loadLock;
std::atomic<HMODULE> g_module{nullptr};

}  // namespace

BOOL LoadServiceResources()
{
    std::lock_guard<std::mutex> guard(g_loadLock);
    if (!g_module.load())
        g_module = LoadLibraryExA(kServiceResourceFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return g_module.load() != nullptr;
}

BOOL LoadServiceResourcesFrom(const char *path)
{
    std::lock_guard<std::mutex> guard(g_loadLock);
    // A library that is already loaded wins: path is ignored then. A null path loads nothing.
    if (!g_module.load() && path)
        g_module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return g_module.load() != nullptr;
}

bool LoadServiceString(UINT id, std::string &text)
{
    text.clear();
    HMODULE module = g_module.load();
    if (!module)
        return false;
    // LoadStringA truncates a longer string to fit the 4096-byte buffer, so a text is at most 4095
    // characters.
    std::vector<char> buf(4096);
    int n = LoadStringA(module, id, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0)
        return false;
    text.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

StringLoader ServiceStringLoader() { return LoadServiceString; }
