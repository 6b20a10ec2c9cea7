// variant.cpp - VARIANT life cycle and type conversion.
#include "platform/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Implements the VARIANT life cycle and the conversions behind ComVariant's accessors. VariantInit
// zeroes a value, VariantClear frees its BSTR or interface reference and re-initialises it, and
// VariantCopy deep-copies into a cleared destination. VariantChangeType routes sources through one
// intermediate: ToNumber turns numeric, boolean, date, empty and string values (via ParseNumber)
// into a Number, ToInteger rounds and range-checks it for each integer target, and ToText renders
// it as decimal text. The result is built in a local VARIANT and moved into dest only after
// success, and the accessors reach all this through Converted or ToText and raise ComError via
// ThrowIfFailed.
void VariantInit(VARIANT *v)
{
    // Zeroing the whole struct, reserved words and union included, lets this run on uninitialised
    // memory; whatever was held before is not freed.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v)
{
    if (!v)
        return E_INVALIDARG;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal)
        v->punkVal->Release();
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // Self-copy returns early, because clearing dest first would free the very BSTR or reference
    // being copied.
    if (dest == src)
        return S_OK;
    VARIANT copy = *src;
    // Only owned payloads need work: a BSTR is duplicated with its length, so embedded nulls
    // survive, and an interface gains a reference; every other tag is a plain value that the
    // bitwise copy already holds.
    if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) {
            VariantClear(dest);
            return E_OUTOFMEMORY;
        }
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
        src->punkVal->AddRef();
    }
    // dest is cleared only after the new payload exists, so its old contents are released once and
    // the copy moves in by plain assignment.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

namespace {

// A number in one of two forms, so 64-bit integers keep every digit.
struct Number {
    // isInt picks i (or u when big) over d; d is filled in every form, so a caller wanting a
    // double can read it without checking.
    bool isInt;
    LONGLONG i;
    ULONGLONG u;   // used when the value is above LLONG_MAX
    bool big;      // value is u (unsigned, > LLONG_MAX)
    double d;
};

// ParseNumber - decimal text with blanks, sign, fraction and exponent.
HRESULT ParseNumber(BSTR s, Number *out)
{
    std::string text;
    for (UINT i = 0, n = SysStringLen(s); i < n; ++i) {
        // Any code unit above 0x7F rejects the string, so the narrowing to char below loses
        // nothing.
        if (s[i] > 0x7F)
            return DISP_E_TYPEMISMATCH;
        text += static_cast<char>(s[i]);
    }
    // Only spaces and tabs are trimmed, and only at the ends; an empty or all-blank string is a
    // mismatch.
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    text = text.substr(b, e - b + 1);
    // After trimming only signs, digits, '.', 'e' and 'E' may remain, so strtod never sees forms
    // such as "inf", "nan" or hex.
    if (text.find_first_not_of("+-0123456789.eE") != std::string::npos)
        return DISP_E_TYPEMISMATCH;
    const char *p = text.c_str();
    char *end = nullptr;
    errno = 0;
    // Text with no '.', 'e' or 'E' is parsed as an integer so 64-bit values keep every digit: a
    // leading '-' goes through strtoll, anything else through strtoull.
    if (text.find_first_of(".eE") == std::string::npos) {
        if (text[0] == '-') {
            long long v = std::strtoll(p, &end, 10);
            if (*end || end == p)
                return DISP_E_TYPEMISMATCH;
            if (errno == ERANGE)
                return DISP_E_OVERFLOW;
            *out = {true, v, 0, false, static_cast<double>(v)};
        } else {
            unsigned long long v = std::strtoull(p, &end, 10);
            if (*end || end == p)
                return DISP_E_TYPEMISMATCH;
            if (errno == ERANGE)
                return DISP_E_OVERFLOW;
            // Values above LLONG_MAX live only in u: "9223372036854775808" gives big true, i 0, u
            // 9223372036854775808.
            bool big = v > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max());
            *out = {true, big ? 0 : static_cast<LONGLONG>(v), v, big, static_cast<double>(v)};
        }
        return S_OK;
    }
    double d = std::strtod(p, &end);
    if (*end || end == p)
        return DISP_E_TYPEMISMATCH;
    // ERANGE fails only when the result is infinite; an underflow such as "1e-400" is accepted
    // with its tiny or zero result.
    if (errno == ERANGE && std::isinf(d))
        return DISP_E_OVERFLOW;
    *out = {false, 0, 0, false, d};
    return S_OK;
}

// ToNumber - the numeric value of a VARIANT.
HRESULT ToNumber(const VARIANT *v, Number *out)
{
    auto integer = [out](LONGLONG x) { *out = {true, x, 0, false, static_cast<double>(x)}; return S_OK; };
    auto real = [out](double x) { *out = {false, 0, 0, false, x}; return S_OK; };
    switch (v->vt) {
    case VT_EMPTY: return integer(0);
    case VT_I1: return integer(v->cVal);
    case VT_UI1: return integer(v->bVal);
    case VT_I2: return integer(v->iVal);
    case VT_UI2: return integer(v->uiVal);
    case VT_I4: return integer(v->lVal);
    case VT_INT: return integer(v->intVal);
    case VT_UI4: return integer(v->ulVal);
    case VT_UINT: return integer(v->uintVal);
    case VT_I8: return integer(v->llVal);
    // VT_UI8 is the only tag whose value can exceed LLONG_MAX; such values go into u with big set,
    // as in ParseNumber.
    case VT_UI8:
        if (v->ullVal > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())) {
            *out = {true, 0, v->ullVal, true, static_cast<double>(v->ullVal)};
            return S_OK;
        }
        return integer(static_cast<LONGLONG>(v->ullVal));
    // True counts as -1, matching VARIANT_TRUE, so VT_BOOL true converts to VT_I4 as -1 and to
    // VT_UI1 as DISP_E_OVERFLOW.
    case VT_BOOL: return integer(v->boolVal ? -1 : 0);
    case VT_R4: return real(v->fltVal);
    case VT_R8: return real(v->dblVal);
    case VT_DATE: return real(v->date);
    case VT_BSTR: return ParseNumber(v->bstrVal, out);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// ToInteger - the number as an integer in [lo, hi], fractions rounded half
// to even.
HRESULT ToInteger(const Number &n, LONGLONG lo, ULONGLONG hi, LONGLONG *signedOut, ULONGLONG *unsignedOut)
{
    // Big values fit only where hi reaches them, which among the callers here is VT_UI8 alone;
    // only unsignedOut then carries the value.
    if (n.isInt && n.big) {
        if (n.u > hi)
            return DISP_E_OVERFLOW;
        *unsignedOut = n.u;
        *signedOut = 0;
        return S_OK;
    }
    LONGLONG v;
    if (n.isInt) {
        v = n.i;
    } else {
        if (!std::isfinite(n.d))
            return DISP_E_OVERFLOW;
        // For example 2.5 becomes 2, 3.5 becomes 4 and -1.5 becomes -2, so VT_UI1 from 255.5
        // rounds to 256 and overflows, while 254.5 gives 254.
        double r = std::nearbyint(n.d);  // default rounding mode: half to even
        // The bounds are -2^63 and 2^63; testing before the cast keeps out-of-range doubles away
        // from a conversion whose result C++ leaves undefined.
        if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18)
            return DISP_E_OVERFLOW;
        v = static_cast<LONGLONG>(r);
    }
    // Negative values are checked against lo, positive ones against hi as unsigned, so hi may be
    // UINT64_MAX; both outputs are set and each caller reads the one matching its target's sign.
    if (v < lo || (v > 0 && static_cast<ULONGLONG>(v) > hi))
        return DISP_E_OVERFLOW;
    *signedOut = v;
    *unsignedOut = static_cast<ULONGLONG>(v);
    return S_OK;
}

std::u16string Widen(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// ToText - the decimal text of a VARIANT.
HRESULT ToText(const VARIANT *v, std::u16string *out)
{
    // Strings are returned as they are rather than reparsed, and VT_EMPTY gives the empty string.
    if (v->vt == VT_BSTR) {
        *out = v->bstrVal ? std::u16string(v->bstrVal, SysStringLen(v->bstrVal)) : std::u16string();
        return S_OK;
    }
    if (v->vt == VT_EMPTY) {
        out->clear();
        return S_OK;
    }
    Number n;
    HRESULT hr = ToNumber(v, &n);
    if (FAILED(hr))
        return hr;
    char buf[64];
    // Examples: VT_BOOL true prints "-1", VT_UI8 18446744073709551615 prints every digit, and the
    // double 1e20 prints "1E+20" since %.15G keeps 15 significant digits.
    if (n.isInt && n.big)
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.u));
    else if (n.isInt)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.i));
    else
        std::snprintf(buf, sizeof buf, "%.15G", n.d);
    *out = Widen(buf);
    return S_OK;
}

// Only ASCII letters in s are folded, so word must already be lower case; a length mismatch fails
// before comparing.
bool EqualsNoCase(BSTR s, const char *word)
{
    UINT n = SysStringLen(s);
    if (n != std::strlen(word))
        return false;
    for (UINT i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char16_t>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

}  // namespace

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, WORD flags, VARTYPE vt)
{
    (void)flags;
    if (!dest || !src)
        return E_INVALIDARG;

    /*
     * Build the result in a fresh VARIANT, so a failure leaves dest alone and
     * dest may be src.
     */
    VARIANT r;
    VariantInit(&r);
    r.vt = vt;
    // An equal tag means a deep copy, which also covers tags the numeric paths reject, such as
    // VT_UNKNOWN or VT_NULL.
    if (vt == src->vt) {
        HRESULT hr = VariantCopy(&r, src);
        if (FAILED(hr))
            return hr;
    } else if (vt == VT_EMPTY) {
        // nothing to fill
    } else if (vt == VT_BSTR) {
        std::u16string text;
        HRESULT hr = ToText(src, &text);
        if (FAILED(hr))
            return hr;
        r.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!r.bstrVal)
            return E_OUTOFMEMORY;
    } else if (vt == VT_BOOL && src->vt == VT_BSTR &&
               (EqualsNoCase(src->bstrVal, "true") || EqualsNoCase(src->bstrVal, "false"))) {
        // Only "true" and "false" in any case take this branch; other strings go the numeric way,
        // where "0" gives false and "yes" a type mismatch.
        r.boolVal = EqualsNoCase(src->bstrVal, "true") ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        Number n;
        HRESULT hr = ToNumber(src, &n);
        if (FAILED(hr))
            return hr;
        // s and u start at 0 so the stores after a failed ToInteger write defined values; r owns
        // nothing in any numeric case, so returning on failure leaks nothing.
        LONGLONG s = 0;
        ULONGLONG u = 0;
        constexpr LONGLONG kMin64 = std::numeric_limits<LONGLONG>::min();
        switch (vt) {
        case VT_BOOL: r.boolVal = (n.isInt ? (n.big || n.i != 0) : n.d != 0.0) ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_R4: r.fltVal = static_cast<float>(n.isInt && n.big ? static_cast<double>(n.u) : n.d); break;
        case VT_R8: r.dblVal = n.isInt && n.big ? static_cast<double>(n.u) : n.d; break;
        // d holds the double form of integers too, so the integer 45000 becomes the date 45000.0.
        case VT_DATE: r.date = n.d; break;
        case VT_I1: hr = ToInteger(n, -128, 127, &s, &u); r.cVal = static_cast<char>(s); break;
        case VT_UI1: hr = ToInteger(n, 0, 255, &s, &u); r.bVal = static_cast<BYTE>(u); break;
        case VT_I2: hr = ToInteger(n, -32768, 32767, &s, &u); r.iVal = static_cast<int16_t>(s); break;
        case VT_UI2: hr = ToInteger(n, 0, 65535, &s, &u); r.uiVal = static_cast<WORD>(u); break;
        case VT_I4: hr = ToInteger(n, INT32_MIN, INT32_MAX, &s, &u); r.lVal = static_cast<LONG>(s); break;
        case VT_INT: hr = ToInteger(n, INT32_MIN, INT32_MAX, &s, &u); r.intVal = static_cast<INT>(s); break;
        case VT_UI4: hr = ToInteger(n, 0, UINT32_MAX, &s, &u); r.ulVal = static_cast<ULONG>(u); break;
        case VT_UINT: hr = ToInteger(n, 0, UINT32_MAX, &s, &u); r.uintVal = static_cast<UINT>(u); break;
        case VT_I8: hr = ToInteger(n, kMin64, INT64_MAX, &s, &u); r.llVal = s; break;
        case VT_UI8: hr = ToInteger(n, 0, UINT64_MAX, &s, &u); r.ullVal = u; break;
        default: return DISP_E_TYPEMISMATCH;
        }
        if (FAILED(hr))
            return hr;
    }
    // src has been read completely by now, which is what lets dest be src; the plain assignment
    // hands r's BSTR to dest without another copy.
    VariantClear(dest);
    *dest = r;
    return S_OK;
}

ComVariant::ComVariant(std::u16string_view v)
{
    Set(VT_BSTR);
    bstrVal = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
}

ComVariant::ComVariant(IUnknown *p)
{
    Set(VT_UNKNOWN);
    punkVal = p;
    if (p)
        p->AddRef();
}

ComVariant::ComVariant(const VARIANT &o)
{
    // VariantInit comes first because VariantCopy clears dest, which must not treat uninitialised
    // memory as a BSTR or interface.
    VariantInit(this);
    VariantCopy(this, &o);
}

ComVariant &ComVariant::operator=(const ComVariant &o)
{
    // Self-assignment returns early inside VariantCopy; its HRESULT is dropped, so on
    // E_OUTOFMEMORY this object is left VT_EMPTY.
    VariantCopy(this, &o);
    return *this;
}

namespace {

// The result is returned without being cleared; the accessors below request only numeric or
// boolean tags, whose values own nothing.
VARIANT Converted(const VARIANT *v, VARTYPE vt)
{
    VARIANT r;
    VariantInit(&r);
    ThrowIfFailed(VariantChangeType(&r, v, 0, vt));
    return r;
}

}  // namespace

LONG ComVariant::AsLong() const { return Converted(this, VT_I4).lVal; }
LONGLONG ComVariant::AsLongLong() const { return Converted(this, VT_I8).llVal; }
double ComVariant::AsDouble() const { return Converted(this, VT_R8).dblVal; }
bool ComVariant::AsBool() const { return Converted(this, VT_BOOL).boolVal != VARIANT_FALSE; }

// ToText is called directly, giving the same text as a VT_BSTR conversion without allocating and
// freeing a BSTR.
std::u16string ComVariant::AsString() const
{
    std::u16string text;
    ThrowIfFailed(ToText(this, &text));
    return text;
}
