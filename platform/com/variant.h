// variant.h - VARIANT, the tagged value of COM, and its owner ComVariant.
//
// The type tags keep the platform's numbers (VT_I4 is 3, VT_BSTR 8, ...),
// because stored settings and peers use them. A VARIANT owns its BSTR and
// its interface reference; VariantClear frees them. VariantChangeType
// converts between the number, boolean and string types:
//   - numbers to numbers, checking the range (DISP_E_OVERFLOW), rounding
//     fractions half to even;
//   - strings to numbers by parsing decimal text with optional blanks, sign,
//     fraction and exponent (DISP_E_TYPEMISMATCH when it is not a number);
//     strings to booleans also accept "true" and "false" (any case);
//   - numbers to strings in decimal; booleans are -1 (true) and 0;
//   - VT_EMPTY converts to 0, false or the empty string; VT_NULL and the
//     other types give DISP_E_TYPEMISMATCH.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/comerror.h"
#include "platform/com/unknown.h"

#include <string>
#include <string_view>

using VARTYPE = WORD;
using VARIANT_BOOL = int16_t;
using DATE = double;
using SCODE = LONG;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown *punkVal;
        char cVal;
        WORD uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
    };
};

// VariantInit - make v VT_EMPTY without freeing anything.
void VariantInit(VARIANT *v);
// VariantClear - free what v owns and make it VT_EMPTY.
HRESULT VariantClear(VARIANT *v);
// VariantCopy - clear dest, then a deep copy of src (BSTR copied, interface
// referenced). E_OUTOFMEMORY leaves dest VT_EMPTY.
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// VariantChangeType - dest = src converted to vt (rules above; dest may be
// src). flags are accepted and ignored. On failure dest is unchanged.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, WORD flags, VARTYPE vt);

// ComVariant - a VARIANT that frees what it owns; its accessors convert and
// raise ComError (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) when they cannot.
class ComVariant : public VARIANT {
public:
    ComVariant() { VariantInit(this); }
    ComVariant(LONG v) { Set(VT_I4); lVal = v; }
    ComVariant(LONGLONG v) { Set(VT_I8); llVal = v; }
    ComVariant(bool v) { Set(VT_BOOL); boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; }
    ComVariant(double v) { Set(VT_R8); dblVal = v; }
    ComVariant(LPCOLESTR v) : ComVariant(std::u16string_view(v ? v : u"")) {}
    ComVariant(std::u16string_view v);
    // ComVariant(IUnknown*) - holds a new reference to p.
    ComVariant(IUnknown *p);
    ComVariant(const VARIANT &o);
    ComVariant(const ComVariant &o) : ComVariant(static_cast<const VARIANT &>(o)) {}
    ComVariant &operator=(const ComVariant &o);
    ~ComVariant() { VariantClear(this); }

    // AsLong / AsLongLong / AsDouble / AsBool / AsString - the value
    // converted by VariantChangeType; ComError on failure.
    LONG AsLong() const;
    LONGLONG AsLongLong() const;
    double AsDouble() const;
    bool AsBool() const;
    std::u16string AsString() const;

    // Receive - clear and hand out the VARIANT for an out argument.
    VARIANT *Receive()
    {
        VariantClear(this);
        return this;
    }

private:
    void Set(VARTYPE t)
    {
        VariantInit(this);
        vt = t;
    }
};
