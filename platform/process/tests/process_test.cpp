// Tests of processes: argument splitting, exit codes, waits, termination.
#include "platform/core/lasterror.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Process, CommandLineSplitting)
{
    struct Case {
        std::string line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog -install", {"prog", "-install"}},
        {"\"C:\\Program Files\\zqmta.exe\" -service", {"C:\\Program Files\\zqmta.exe", "-service"}},
        {"a  \t b", {"a", "b"}},
        {"-password:\"p w\"", {"-password:p w"}},
        {"a\\\\\"b c\" d", {"a\\b c", "d"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\b\\\\c", {"a\\b\\\\c"}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitCommandLineArgs(c.line), c.args) << c.line;
}

DWORD RunToEnd(const char *commandLine)
{
    PROCESS_INFORMATION pi{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        return 0xDEAD;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST(Process, ExitCodesAndArgumentsWithoutAShell)
{
    EXPECT_EQ(RunToEnd("/bin/true"), 0u);
    EXPECT_EQ(RunToEnd("/bin/false"), 1u);
    // The arguments reach the program as given; nothing is expanded.
    EXPECT_EQ(RunToEnd("test \"$HOME\" = \"$HOME\""), 0u);
    EXPECT_EQ(RunToEnd("test \"a;b\" = a"), 1u);
    PROCESS_INFORMATION pi{};
    char missing[] = "/nonexistent/program -x";
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Process, TerminateGivesItsExitCode)
{
    PROCESS_INFORMATION pi{};
    char line[] = "sleep 30";
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_NE(GetProcessId(pi.hProcess), 0u);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 120000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

}  // namespace
