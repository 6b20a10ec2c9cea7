// comerror.cpp - ComError and the texts of the common HRESULTs.
#include "platform/com/comerror.h"

#include <cstdio>

namespace {

// Utf8 / Utf16 - lossless conversions for descriptions (invalid input is
// replaced, never fatal).
std::string Utf8(const std::u16string &w)
{
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::string HresultText(HRESULT hr)
{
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
    char buf[40];
    std::snprintf(buf, sizeof buf, "Unknown error 0x%08X", static_cast<unsigned>(hr));
    return buf;
}

ComError::ComError(HRESULT hr, std::u16string description) : hr_(hr), description_(std::move(description))
{
    if (description_.empty()) {
        descriptionA_ = HresultText(hr);
        description_.assign(descriptionA_.begin(), descriptionA_.end());
    } else {
        descriptionA_ = Utf8(description_);
    }
}
