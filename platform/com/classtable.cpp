// classtable.cpp - the in-process class table and the COM allocator.
#include "platform/com/classtable.h"

#include "platform/com/comerror.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace velt::com {

namespace {

// Function-local statics are built on first use, so RegisterClass called during another unit's
// static start-up still finds a constructed lock and table.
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

/*
 * FindFactory - a copy of the class's factory, so a factory may itself
 * create objects (or register classes) without deadlocking on the table
 * lock. False for an unknown class.
 */
bool FindFactory(REFCLSID clsid, ClassFactory &factory)
{
    // The lock is held only for the lookup, never while a factory runs.
    std::lock_guard<std::mutex> hold(TableLock());
    auto it = Table().find(clsid);
    if (it == Table().end())
        return false;
    // Copies the std::function, so the table may change or the entry be erased while the copy
    // runs.
    factory = it->second;
    return true;
}

// CreateWith - run a factory; *out stays null when it fails.
HRESULT CreateWith(const ClassFactory &factory, REFIID riid, void **out)
{
    // The factory runs without the table lock, so it may call CoCreateInstance or RegisterClass
    // itself.
    HRESULT hr = factory(riid, out);
    // Clears *out on failure, so no caller sees a half-set pointer whatever the factory left
    // there.
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}

// CClassObject - the IClassFactory of one registered class.
class CClassObject : public ComObject<IClassFactory> {
public:
    explicit CClassObject(ClassFactory factory) : factory_(std::move(factory)) {}
    HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **out) override
    {
        // Applies the same argument checks, in the same order, as CoCreateInstance.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return CreateWith(factory_, riid, out);
    }
    // A no-op: there is no server whose lifetime could be pinned.
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ClassFactory factory_;
};

}  // namespace

void RegisterClass(REFCLSID clsid, ClassFactory factory)
{
    std::lock_guard<std::mutex> hold(TableLock());
    // operator[] overwrites, so a second registration of the same CLSID replaces the first.
    Table()[clsid] = std::move(factory);
}

void UnregisterClass(REFCLSID clsid)
{
    std::lock_guard<std::mutex> hold(TableLock());
    // erase by key does nothing when the class is absent.
    Table().erase(clsid);
}

}  // namespace velt::com

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **out)
{
    (void)context;
    // The null check comes before any write through out. After it, *out is cleared first, so every
    // later failure leaves null. The test relies on this for REGDB_E_CLASSNOTREG.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ClassFactory factory;
    if (!velt::com::FindFactory(clsid, factory))
        return REGDB_E_CLASSNOTREG;
    return velt::com::CreateWith(factory, riid, out);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *serverInfo, REFIID riid, void **out)
{
    (void)context;
    (void)serverInfo;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ClassFactory factory;
    if (!velt::com::FindFactory(clsid, factory))
        return REGDB_E_CLASSNOTREG;
    // The new object starts with a count of 1. On success QueryInterface adds the caller's
    // reference and Release drops the creation one, leaving the caller the only owner. On failure
    // the Release deletes the object.
    auto *object = new velt::com::CClassObject(std::move(factory));
    HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
}

// Forwards to CoInitializeEx, which ignores its flags and always succeeds.
HRESULT CoInitialize(void *reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void *reserved, DWORD flags)
{
    (void)reserved;
    (void)flags;
    return S_OK;
}

void CoUninitialize() {}

HRESULT OleRun(IUnknown *object) { return object ? S_OK : E_INVALIDARG; }

// Asking for at least one byte keeps a zero-byte request away from malloc(0), whose result is
// implementation-defined.
void *CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

// free accepts null, matching the header's promise.
void CoTaskMemFree(void *p) { std::free(p); }
