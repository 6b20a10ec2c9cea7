// mail_size_limit.h - the largest mail the gateway takes in.
//
// A mail longer than the limit (counted by its length, so a sparse file
// counts in full) is refused before it is read: its sender is answered and
// the file is set aside. The limit is the REG_DWORD "maxmailsize" (bytes)
// under HKLM\SOFTWARE\Veltcomm\Quorvel\Config\E2FG; without it, or with 0,
// it is kDefaultMaxMailSize. Read on every call, so a change takes effect
// at the next mail.
#pragma once

#include <cstdint>

extern const char kMaxMailSizeValue[];

// The default limit: ten million bytes, as mail systems commonly bound a
// message.
constexpr uint64_t kDefaultMaxMailSize = 10240000;

// MaxMailSize - the limit in force, in bytes (never 0).
uint64_t MaxMailSize();
