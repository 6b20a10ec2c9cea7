// object.h - ComObject, the reference counting and QueryInterface that the
// objects implementing interfaces share.
//
// ComObject<First, Rest...> derives from each listed interface. Its
// QueryInterface answers IUnknown and First::iid with the object seen as
// First, and each Rest::iid with the object seen as that interface: S_OK
// with a new reference in *out, E_NOINTERFACE with *out null, E_POINTER for
// a null out. An object that answers one more identifier (a base of a
// listed interface, say) overrides QueryInterface and maps it onto a listed
// one. AddRef/Release are atomic and return the new count; the count starts
// at 1 and the last Release deletes the object, so an object that lives on
// the stack or in a member is never released to 0.
#pragma once

#include "platform/com/unknown.h"

#include <atomic>

template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IUnknown::iid || riid == First::iid)
            *out = static_cast<First *>(this);
        else
            // The first listed interface whose identifier matches.
            (void)(... || (riid == Rest::iid && (*out = static_cast<Rest *>(this)) != nullptr));
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};
