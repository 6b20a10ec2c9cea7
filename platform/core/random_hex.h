// random_hex.h - the random part of the names the MTA makes in folders that
// other accounts may write to.
//
// A member of the shared group can create entries under any name in those
// folders. A name it can guess (a counter, a clock value) it can take first,
// again and again; 128 bits from the kernel's random source it cannot. Every
// generated name of the MTA (job drafts, stored files' folders, report jobs,
// queued mail, set-aside names) carries these digits.
#pragma once

#include <cstddef>
#include <string>

namespace velt::platform {

// kRandomHexDigits - how many hex digits RandomHexDigits gives: 16 random
// bytes, 128 bits.
inline constexpr size_t kRandomHexDigits = 32;

// RandomHexDigits - kRandomHexDigits upper-case hex digits, every bit drawn
// from the kernel (getrandom); empty, with the last error set, when no
// random bytes can be had. Any thread.
std::string RandomHexDigits();

}  // namespace velt::platform
