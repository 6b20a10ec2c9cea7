// Tests of processes: argument splitting, exit codes, waits, termination.
#include "platform/core/lasterror.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/wait.h"
#include "platform/process/process.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <pthread.h>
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

// A started program begins with no blocked and no ignored signals, although
// this program blocks the ones its watcher takes and may ignore others: it
// can still be stopped by SIGTERM or a closed terminal.
TEST(Process, AStartedProgramBlocksAndIgnoresNoSignal)
{
    velt::testing::TempEnv env;
    std::string copy = (env.root() / "status").string();
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ignore {}, oldPipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    // cp copies its own status, read while it runs.
    DWORD code = RunToEnd(("cp /proc/self/status " + copy).c_str());
    sigaction(SIGPIPE, &oldPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_EQ(code, 0u);

    // The standard signals 1-31 are bits 0-30; the C library keeps the
    // real-time signals above them for itself.
    std::ifstream in(copy);
    std::map<std::string, unsigned long long> masks;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
            masks[line.substr(0, 6)] = std::stoull(line.substr(7), nullptr, 16) & 0x7fffffffULL;
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks["SigBlk"], 0u);
    EXPECT_EQ(masks["SigIgn"], 0u);
}
