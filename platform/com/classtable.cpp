// classtable.cpp - the in-process class table and the COM allocator.
#include "platform/com/classtable.h"

#include "platform/com/comerror.h"
#include "platform/com/stream.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace velt::com {

namespace {

std::mutex &TableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<CLSID, ClassFactory> &Table()
{
    static std::map<CLSID, ClassFactory> table;
    return table;
}

}  // namespace

void RegisterClass(REFCLSID clsid, ClassFactory factory)
{
    std::lock_guard<std::mutex> hold(TableLock());
    Table()[clsid] = std::move(factory);
}

void UnregisterClass(REFCLSID clsid)
{
    std::lock_guard<std::mutex> hold(TableLock());
    Table().erase(clsid);
}

}  // namespace velt::com

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **out)
{
    (void)context;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;

    /*
     * Copy the factory out of the table, so a factory may itself create
     * objects (or register classes) without deadlocking on the table lock.
     */
    ClassFactory factory;
    {
        std::lock_guard<std::mutex> hold(velt::com::TableLock());
        auto it = velt::com::Table().find(clsid);
        if (it == velt::com::Table().end())
            return REGDB_E_CLASSNOTREG;
        factory = it->second;
    }
    HRESULT hr = factory(riid, out);
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}

HRESULT CoInitialize(void *reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void *reserved, DWORD flags)
{
    (void)reserved;
    (void)flags;
    return S_OK;
}

void CoUninitialize() {}

HRESULT OleRun(IUnknown *object) { return object ? S_OK : E_INVALIDARG; }

void *CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void *p) { std::free(p); }
