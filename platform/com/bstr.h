// bstr.h - BSTR, the counted UTF-16 string of COM, and its owner ComBstr.
//
// A BSTR points at UTF-16 text preceded by a 32-bit byte count and followed
// by a zero character; it may hold zeros inside. A null BSTR is the empty
// string for every function here. The allocating functions return null when
// memory runs out; SysFreeString accepts null.
#pragma once

#include "platform/core/wintypes.h"

#include <string>
#include <string_view>
#include <utility>

using BSTR = char16_t *;
using OLECHAR = char16_t;
using LPOLESTR = char16_t *;
using LPCOLESTR = const char16_t *;

// SysAllocString - a copy of the zero-terminated text (null for null).
BSTR SysAllocString(LPCOLESTR text);
// SysAllocStringLen - len characters copied from text, or left zero when
// text is null.
BSTR SysAllocStringLen(LPCOLESTR text, UINT len);
// SysAllocStringByteLen - len bytes copied from bytes (or zero-filled).
BSTR SysAllocStringByteLen(const char *bytes, UINT len);
// SysReAllocString - replace *target by a copy of text; FALSE when out of memory.
BOOL SysReAllocString(BSTR *target, LPCOLESTR text);
void SysFreeString(BSTR s);
// SysStringLen / SysStringByteLen - length in characters / bytes (0 for null).
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);

// ComBstr - owns one BSTR; copies copy the text. Throws nothing: a failed
// allocation leaves it null (the empty string).
class ComBstr {
public:
    ComBstr() = default;
    ComBstr(LPCOLESTR text) : s_(SysAllocString(text)) {}
    ComBstr(std::u16string_view text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ComBstr(const ComBstr &o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
    ComBstr(ComBstr &&o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    ~ComBstr() { SysFreeString(s_); }
    ComBstr &operator=(ComBstr o) noexcept
    {
        std::swap(s_, o.s_);
        return *this;
    }

    BSTR Get() const { return s_; }
    UINT Length() const { return SysStringLen(s_); }
    // Str - the text (empty for null), zeros inside kept.
    std::u16string Str() const { return s_ ? std::u16string(s_, SysStringLen(s_)) : std::u16string(); }
    // Attach - adopt a BSTR; Detach - hand it over; Receive - free and give
    // the slot for an out argument.
    void Attach(BSTR s)
    {
        SysFreeString(s_);
        s_ = s;
    }
    BSTR Detach() { return std::exchange(s_, nullptr); }
    BSTR *Receive()
    {
        Attach(nullptr);
        return &s_;
    }

private:
    BSTR s_ = nullptr;
};
