// Tests of the program folder and machine root lookup.
#include "platform/core/paths.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(Paths, EnvironmentOverridesAndDefaults)
{
    // The first checks expect ProgramFolder and MachineRoot to be the folders that TempEnv
    // provides.
    velt::testing::TempEnv env;
    EXPECT_EQ(velt::platform::ProgramFolder(), env.program().string());
    EXPECT_EQ(velt::platform::MachineRoot(), env.machine().string());

    // The trailing "//" is removed, and with VELT_MACHINE_ROOT unset the root falls back to
    // "machine" under the program folder, which MachineRoot then creates.
    setenv("VELT_PROGRAM_DIR", (env.program().string() + "//").c_str(), 1);
    unsetenv("VELT_MACHINE_ROOT");
    EXPECT_EQ(velt::platform::ProgramFolder(), env.program().string());
    EXPECT_EQ(velt::platform::MachineRoot(), env.program().string() + "/machine");
    EXPECT_TRUE(std::filesystem::is_directory(env.program() / "machine"));

    unsetenv("VELT_PROGRAM_DIR");
    // With no override, the folder is the test executable's own folder, and the binary is named
    // platform_tests.
    EXPECT_EQ(velt::platform::ProgramFolder() + "/platform_tests", velt::platform::ProgramPath());
}
