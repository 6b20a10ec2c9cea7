// Tests of the last error: thread-local, translated from errno by one table.
#include "platform/core/lasterror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(LastError, ErrnoTableGivesWindowsNumbers)
{
    // Each errno maps to its Windows number; 0 maps to success, and an unknown value such as 12345
    // falls back to 1.
    struct Case { int e; DWORD win; } cases[] = {
        {0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EWOULDBLOCK, 32}, {EEXIST, 80},
        {EINVAL, 87}, {ENOSPC, 112}, {ENOTEMPTY, 145}, {ETIMEDOUT, 1460}, {12345, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Win32ErrorFromErrno(c.e), c.win) << "errno " << c.e;
}

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_SHARING_VIOLATION);
    DWORD seen = 99;
    // The new thread starts with a last error of 0, and its own write of 5 never reaches the main
    // thread's value.
    std::thread([&] { seen = GetLastError(); SetLastError(5); }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

TEST(LastError, HresultFromWin32)
{
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    // The failure bit and facility 7 are added to the code, so 2 becomes 0x80070002, while 0 stays
    // S_OK.
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(2)), 0x80070002u);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(32)), 0x80070020u);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
