// classtable.h - creating objects by class id, within this process.
//
// There is no system-wide class registry: a component that stands in for a
// COM server registers a factory for its CLSID at start-up (or a test
// registers a fake of its own), and CoCreateInstance calls it. The table is
// thread-safe. CoInitialize/CoUninitialize do nothing and succeed, so code
// written for apartments runs unchanged; OleRun succeeds for any object.
#pragma once

#include "platform/com/unknown.h"

#include <functional>

enum : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL = 0x17,  // the 23 the callers pass
};

enum : DWORD {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
};

// ClassFactory - makes a new object and returns interface riid of it in
// *out (S_OK), or a failure with *out null.
using ClassFactory = std::function<HRESULT(REFIID riid, void **out)>;

namespace velt::com {

// RegisterClass - make CoCreateInstance(clsid) call factory; replaces an
// earlier registration of the same class.
void RegisterClass(REFCLSID clsid, ClassFactory factory);
// UnregisterClass - forget the class (nothing when it is not registered).
void UnregisterClass(REFCLSID clsid);

}  // namespace velt::com

// IClassFactory - a class's object maker, as CoGetClassObject hands it out.
// CreateInstance: a new object's interface riid in *out (S_OK), or a
// failure with *out null (CLASS_E_NOAGGREGATION with an outer object).
struct IClassFactory : IUnknown {
    static constexpr IID iid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID riid, void **out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// CoGetClassObject - the factory of class clsid (interface riid, normally
// IClassFactory) over its registered factory: REGDB_E_CLASSNOTREG for an
// unknown class, E_POINTER for a null out; the context and the server
// information are ignored (every class is in-process).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *serverInfo, REFIID riid, void **out);

// CoCreateInstance - a new object of class clsid through its registered
// factory. E_POINTER for a null out, CLASS_E_NOAGGREGATION with an outer
// object, REGDB_E_CLASSNOTREG for an unknown class; the context is ignored.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **out);

HRESULT CoInitialize(void *reserved);
HRESULT CoInitializeEx(void *reserved, DWORD flags);
void CoUninitialize();

// OleRun - S_OK for any object (in-process objects are always running);
// E_INVALIDARG for null.
HRESULT OleRun(IUnknown *object);
