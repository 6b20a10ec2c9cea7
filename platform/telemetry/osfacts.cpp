// osfacts.cpp - operating-system facts from uname.
#include "platform/telemetry/osfacts.h"

#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

bool GetOsVersionFacts(OsVersionFacts &facts)
{
    // The reset means a failed or partial parse leaves zeros and the default product type.
    facts = OsVersionFacts{};
    struct utsname u;
    if (::uname(&u) != 0)
        return false;
    // The release starts with "major.minor.patch"; anything after is ignored.
    char *p = u.release;
    DWORD *parts[3] = {&facts.major, &facts.minor, &facts.build};
    for (DWORD *part : parts) {
        char *end = p;
        *part = static_cast<DWORD>(std::strtoul(p, &end, 10));
        // For "6.1.0-18-amd64", 6 and 1 each end at '.', and 0 ends at '-', so the loop stops with
        // build 0. For "6.1", build stays 0.
        if (end == p || *end != '.')
            break;
        p = end + 1;
    }
    return true;
}

WORD GetNativeProcessorArchitecture()
{
    struct utsname u;
    if (::uname(&u) != 0)
        return PROCESSOR_ARCHITECTURE_UNKNOWN;
    const char *m = u.machine;
    if (!std::strcmp(m, "x86_64"))
        return PROCESSOR_ARCHITECTURE_AMD64;
    if (!std::strcmp(m, "aarch64") || !std::strcmp(m, "arm64"))
        return PROCESSOR_ARCHITECTURE_ARM64;
    if (!std::strncmp(m, "arm", 3))
        return PROCESSOR_ARCHITECTURE_ARM;
    // Matches "i386" to "i686": any second character, then exactly "86".
    if (m[0] == 'i' && !std::strcmp(m + 2, "86"))
        return PROCESSOR_ARCHITECTURE_INTEL;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}
