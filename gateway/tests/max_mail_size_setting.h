// max_mail_size_setting.h - the gateway's mail size limit set in the test's
// registry (the REG_DWORD "maxmailsize"), for the tests of mail over it.
#pragma once

#include "gateway/mail_size_limit.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

// SetMaxMailSize - the registry value of the mail size limit set to `bytes`
// (0: the default); a step that fails fails the test.
inline void SetMaxMailSize(DWORD bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, kMaxMailSizeValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&bytes),
                             sizeof bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}
