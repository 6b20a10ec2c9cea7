// osfacts.h - the facts about the operating system that telemetry reports.
//
// The version is the running kernel's release ("6.1.0-18-amd64" gives 6, 1,
// 0). Linux has no service packs and no workstation/server product types:
// the service-pack numbers are 0 and the product type is always a server,
// which is what a machine running the fax server is. The processor
// architecture uses the system's numbers (0 x86, 5 ARM, 9 x64, 12 ARM64,
// 0xFFFF unknown).
#pragma once

#include "platform/core/wintypes.h"

enum : BYTE {
    VER_NT_WORKSTATION = 1,
    VER_NT_DOMAIN_CONTROLLER = 2,
    VER_NT_SERVER = 3,
};

enum : WORD {
    PROCESSOR_ARCHITECTURE_INTEL = 0,
    PROCESSOR_ARCHITECTURE_ARM = 5,
    PROCESSOR_ARCHITECTURE_AMD64 = 9,
    PROCESSOR_ARCHITECTURE_ARM64 = 12,
    PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF,
};

// OsVersionFacts - version numbers, service pack and product type.
struct OsVersionFacts {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    WORD servicePackMajor = 0;
    WORD servicePackMinor = 0;
    BYTE productType = VER_NT_SERVER;
};

// GetOsVersionFacts - fill `facts`; false when the version cannot be read.
bool GetOsVersionFacts(OsVersionFacts &facts);

// GetNativeProcessorArchitecture - the machine's architecture number.
WORD GetNativeProcessorArchitecture();
