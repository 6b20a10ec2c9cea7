// exceptions.h - the failures that travel inside the MIME library.
//
// Parsing and saving raise these by value and catch them as CBaseException
// at the library's own load and save operations, which turn them into the
// HRESULT they carry; none of them is ever seen outside the library.
// GetErrorMessage is null when the failure has no text.
#pragma once

#include "platform/core/wintypes.h"

#include <new>
#include <string>

class CBaseException {
public:
    virtual ~CBaseException() = default;
    // GetErrorCode - the HRESULT of the failure.
    virtual HRESULT GetErrorCode() const = 0;
    // GetErrorMessage - the text of the failure, or null.
    virtual const WCHAR *GetErrorMessage() const = 0;
};

// CAllocException - a buffer or object could not be made (E_OUTOFMEMORY).
class CAllocException : public CBaseException {
public:
    explicit CAllocException(std::u16string message, HRESULT code = E_OUTOFMEMORY)
        : message_(std::move(message)), code_(code) {}
    HRESULT GetErrorCode() const override { return code_; }
    const WCHAR *GetErrorMessage() const override { return message_.c_str(); }

private:
    std::u16string message_;
    HRESULT code_;
};

// CIOException - a read, write or seek failed; it carries no text.
class CIOException : public CBaseException {
public:
    explicit CIOException(HRESULT hr) : hr_(hr) {}
    HRESULT GetErrorCode() const override { return hr_; }
    const WCHAR *GetErrorMessage() const override { return nullptr; }

private:
    HRESULT hr_;
};

// CCOMException - a COM call failed; its HRESULT and what was being done.
class CCOMException : public CBaseException {
public:
    CCOMException(HRESULT hr, std::u16string message) : hr_(hr), message_(std::move(message)) {}
    HRESULT GetErrorCode() const override { return hr_; }
    const WCHAR *GetErrorMessage() const override { return message_.c_str(); }

private:
    HRESULT hr_;
    std::u16string message_;
};

// CNotImplException - an operation that an object does not offer (E_NOTIMPL).
class CNotImplException : public CBaseException {
public:
    explicit CNotImplException(std::u16string message) : message_(std::move(message)) {}
    HRESULT GetErrorCode() const override { return E_NOTIMPL; }
    const WCHAR *GetErrorMessage() const override { return message_.c_str(); }

private:
    std::u16string message_;
};

// HresultOf - run a load or save operation of the library: S_OK when it
// returns; when it fails, the HRESULT of the library's failure, E_OUTOFMEMORY
// when memory ran out, E_UNEXPECTED for anything else. Nothing escapes.
template <class Operation>
HRESULT HresultOf(Operation operation) noexcept
{
    try {
        operation();
        return S_OK;
    } catch (const CBaseException &e) {
        return e.GetErrorCode();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
