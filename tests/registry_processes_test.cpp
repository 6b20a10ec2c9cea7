// Two processes write the registry at the same time: nothing is lost.
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each writer makes 150 values, so the key must end with 300.
constexpr int kWrites = 150;

// Writer - writes kWrites values named <arg>-<i>, each in its own call, and
// creates sub-keys that the other writer creates too.
VELT_CHILD_ROLE(RegistryWriter)
{
    std::string prefix = velt::testing::ChildArg();
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr))
        return 10;
    for (int i = 0; i < kWrites; ++i) {
        std::string name = prefix + "-" + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        // The size passed is 4, the size of a DWORD.
        if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4))
            return 11;
        HKEY sub = nullptr;
        // i % 7 gives only seven names, 0 to 6, so each writer creates every one of them 21 or 22
        // times, and both writers create the same keys.
        std::string subName = "SOFTWARE\\Race\\shared\\" + std::to_string(i % 7);
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr))
            return 12;
        RegCloseKey(sub);
    }
    RegCloseKey(k);
    return 0;
}

TEST(RegistryProcesses, TwoWritersAtOnceLoseNothing)
{
    velt::testing::TempEnv env;
    // Both children are started before either is waited on, so their writes overlap.
    velt::testing::ChildProcess a("RegistryWriter", "a");
    velt::testing::ChildProcess b("RegistryWriter", "b");
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);

    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr), ERROR_SUCCESS);
    // The a- and b- prefixes keep the two writers' names apart, so a lost write shows as fewer
    // than 300.
    EXPECT_EQ(values, 2u * kWrites);
    // The writers put only values and the single "shared" key directly under Race.
    EXPECT_EQ(subKeys, 1u);
    for (const char *p : {"a", "b"}) {
        for (int i = 0; i < kWrites; ++i) {
            DWORD v = 0, cb = 4;
            std::string name = std::string(p) + "-" + std::to_string(i);
            // Each value must exist and still hold its own index; a value written by one process
            // and lost or overwritten by the other fails here.
            ASSERT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &cb),
                      ERROR_SUCCESS) << name;
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(k);
    HKEY shared = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\shared", 0, KEY_READ, &shared), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr), ERROR_SUCCESS);
    // However often the two processes create the same names, only seven distinct sub-keys may
    // exist.
    EXPECT_EQ(subKeys, 7u);
    RegCloseKey(shared);
}

}  // namespace
