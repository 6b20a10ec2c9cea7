// unknown.h - IUnknown and ComPtr, the reference-counted object model.
//
// Every interface derives from IUnknown and names its identifier in a static
// member `iid`, so ComPtr can query for it without a separate table.
// AddRef/Release return the new count; an object deletes itself at 0.
// QueryInterface: S_OK with a new reference in *out, E_NOINTERFACE with
// *out null, E_POINTER for a null out.
#pragma once

#include "platform/com/guid.h"

#include <utility>

struct IUnknown {
    static constexpr IID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    virtual HRESULT QueryInterface(REFIID riid, void **out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects end through Release, never through delete on an interface.
    ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::iid;

// ComPtr - owns one reference to an interface T. Copying adds a reference,
// destruction and Reset release it. Receive() hands the address of the
// pointer to a function that returns a new reference through it.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // ComPtr(p) - takes a new reference to p (AddRef).
    explicit ComPtr(T *p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr &o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr &operator=(const ComPtr &o)
    {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr &operator=(ComPtr &&o) noexcept
    {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }

    T *Get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Reset - release the reference (if any); the pointer becomes null.
    void Reset()
    {
        if (T *p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Attach - adopt a reference the caller owns (no AddRef).
    void Attach(T *p)
    {
        Reset();
        p_ = p;
    }
    // Detach - give the reference to the caller; the pointer becomes null.
    T *Detach() { return std::exchange(p_, nullptr); }
    // Receive - release what is held and return the slot for an out argument.
    T **Receive()
    {
        Reset();
        return &p_;
    }
    void **ReceiveVoid() { return reinterpret_cast<void **>(Receive()); }
    void Swap(ComPtr &o) noexcept { std::swap(p_, o.p_); }

    // As - query the object for interface U; the HRESULT of QueryInterface,
    // E_POINTER when this pointer is null.
    template <class U>
    HRESULT As(ComPtr<U> *out) const
    {
        if (!p_) {
            out->Reset();
            return E_POINTER;
        }
        return p_->QueryInterface(U::iid, out->ReceiveVoid());
    }

private:
    T *p_ = nullptr;
};
