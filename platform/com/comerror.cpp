// comerror.cpp - ComError and the texts of the common HRESULTs.
#include "platform/com/comerror.h"

#include "platform/unicode/utf8.h"

#include <cstdio>


std::string HresultText(HRESULT hr)
{
    // Only these codes have texts; any other value falls through to the hex form.
    switch (hr) {
    case S_OK: return "No error";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_ACCESSDENIED: return "Access is denied";
    case E_HANDLE: return "The handle is invalid";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation";
    case E_INVALIDARG: return "The parameter is incorrect";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_OVERFLOW: return "Out of present range";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case STG_E_MEDIUMFULL: return "There is insufficient disk space to complete operation";
    default: break;
    }
    // "Unknown error 0x" plus eight hex digits and the terminator needs 25 bytes, well within 40.
    char buf[40];
    // The cast to unsigned prints a failing (negative) HRESULT as eight hex digits, for example
    // "Unknown error 0x80041234".
    std::snprintf(buf, sizeof buf, "Unknown error 0x%08X", static_cast<unsigned>(hr));
    return buf;
}

ComError::ComError(HRESULT hr, std::u16string description) : hr_(hr), description_(std::move(description))
{
    // With no description given, both forms come from HresultText.
    if (description_.empty()) {
        descriptionA_ = HresultText(hr);
        // Widening each char is correct only because every standard text is ASCII.
        description_.assign(descriptionA_.begin(), descriptionA_.end());
    } else {
        // Otherwise the given UTF-16 text is converted, so what() and DescriptionA() both return
        // UTF-8.
        descriptionA_ = velt::charset::Utf16ToUtf8(description_);
    }
}
