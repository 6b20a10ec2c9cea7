// comerror.h - ComError, the one exception COM failures travel as, and the
// HRESULTs of the COM layer.
//
// ComError carries an HRESULT and a description. Code that calls COM
// interfaces raises failing results with ThrowIfFailed and catches ComError
// at the operation's boundary, where it logs "COM error[0x%X, %s]" with
// Error() and Description(). Nothing else is thrown for COM failures.
#pragma once

#include "platform/core/wintypes.h"

#include <exception>
#include <string>

constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

class ComError : public std::exception {
public:
    // ComError - a failure with its HRESULT and an optional description.
    explicit ComError(HRESULT hr, std::u16string description = {});

    // Error - the HRESULT.
    HRESULT Error() const noexcept { return hr_; }
    // Description - the description given, or the standard text of the
    // HRESULT ("Unspecified error", "Unknown error 0x80041234", ...).
    const std::u16string &Description() const noexcept { return description_; }
    // DescriptionA - the description as UTF-8.
    const std::string &DescriptionA() const noexcept { return descriptionA_; }
    const char *what() const noexcept override { return descriptionA_.c_str(); }

private:
    HRESULT hr_;
    std::u16string description_;
    std::string descriptionA_;
};

// HresultText - the standard English text of an HRESULT.
std::string HresultText(HRESULT hr);

// ThrowIfFailed - raise ComError(hr, description) when hr is a failure.
inline void ThrowIfFailed(HRESULT hr, std::u16string description = {})
{
    if (FAILED(hr))
        throw ComError(hr, std::move(description));
}
