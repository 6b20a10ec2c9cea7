// A file held by another process without sharing is "in use" (error 32)
// until that process closes it or dies.
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Holder - opens the file named by its argument for writing without sharing,
// reports "held", and waits to be killed.
VELT_CHILD_ROLE(ExclusiveHolder)
{
    HANDLE h = CreateFileA(velt::testing::ChildArg().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    velt::testing::ChildSay(h == INVALID_HANDLE_VALUE ? "failed " + std::to_string(GetLastError()) : "held");
    for (;;)
        pause();
}

TEST(ShareModeProcesses, ConflictGives32UntilTheHolderDies)
{
    velt::testing::TempEnv env;
    std::string path = (env.root() / "job.sfm").string();
    std::ofstream(path) << "data";
    {
        velt::testing::ChildProcess holder("ExclusiveHolder", path);
        ASSERT_EQ(holder.ReadLine(), "held");

        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(DeleteFileA(path.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

        holder.Kill();
        holder.Wait();
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

}  // namespace
