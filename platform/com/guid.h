// guid.h - GUIDs: class and interface identifiers.
//
// A GUID keeps the layout and the string form of the platform: 32 hex
// digits in braces, grouped 8-4-4-4-12, upper case ("{F9B4D2AD-B97F-...}").
// IIDs and CLSIDs are GUIDs. GUIDs compare by value and can key maps.
#pragma once

#include "platform/core/wintypes.h"

#include <string>
#include <string_view>

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend bool operator==(const GUID &a, const GUID &b) = default;
    friend bool operator<(const GUID &a, const GUID &b);
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID &;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace velt::com {

// GuidToString / GuidToStringW - the braced upper-case form (38 characters).
std::string GuidToString(REFGUID g);
std::u16string GuidToStringW(REFGUID g);

// GuidFromString - parse the braced form (hex digits of either case; the
// braces may be left out). False, with *out untouched, for anything else.
bool GuidFromString(std::string_view text, GUID *out);

}  // namespace velt::com

// CoCreateGuid - a new random (version 4) GUID. E_FAIL when the system's
// random source fails.
HRESULT CoCreateGuid(GUID *out);
