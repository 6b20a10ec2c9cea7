// Tests of the service control manager's runtime with real service processes:
// this test program, started again as the service "velttest".
#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/scm/dispatcher.h"
#include "platform/testing/service_state.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using velt::testing::WaitForPublishedState;

namespace {

// The child registers under this name; its folder lies under the machine root of each test's
// temporary environment.
const char *kName = "velttest";
SERVICE_STATUS_HANDLE g_handle;
// The last status reported. The handler sends it again unchanged for any control other than stop.
SERVICE_STATUS g_status;

void Report(DWORD state, DWORD code, DWORD specific)
{
    // Controls accepted is 0 only while start-pending, so a stop sent during the start is refused.
    // From running on, the stop is accepted.
    g_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_START_PENDING ? 0u : 1u,
                              code, specific, 0, 0};
    SetServiceStatus(g_handle, &g_status);
}

// A stop passes through stop-pending to stopped after 50 ms, ending with service-specific code 42,
// which the tests look for. Interrogate and every other control re-report g_status.
void Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING, 0, 0);
        Sleep(50);
        Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 42);
    } else {
        SetServiceStatus(g_handle, &g_status);
    }
}

void ServiceMain(DWORD, char **)
{
    g_handle = RegisterServiceCtrlHandlerA(kName, Handler);
    // Without a handler the service cannot report, so the main returns at once.
    if (!g_handle)
        return;
    Report(SERVICE_START_PENDING, 0, 0);
    Sleep(50);
    Report(SERVICE_RUNNING, 0, 0);  // returns; the service runs on until stopped
}

std::string CommandLine()
{
    // Reruns this same test program with only the disabled child test selected. The path is quoted
    // so that a blank in it stays within one argument.
    return "\"" + std::filesystem::read_symlink("/proc/self/exe").string() +
           "\" --gtest_also_run_disabled_tests --gtest_filter=ServiceChild.DISABLED_RunAsService";
}

// Ended - the process is gone, or a zombie nobody reaped yet.
bool Ended(pid_t pid)
{
    // A missing /proc entry fails the stream, and the process then counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state letter follows the last ')' and a blank, because the command name in parentheses
    // may itself hold ')' or blanks. Example: "12 (a) b) Z 1" gives paren at the last ')', and
    // paren + 2 is 'Z'.
    auto paren = text.rfind(')');
    return !stat || paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

}  // namespace

// The service process: runs only when started by the tests below.
TEST(ServiceChild, DISABLED_RunAsService)
{
    SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
    // The dispatcher returns only after the service stopped. A failure shows its last error in the
    // child's test output.
    ASSERT_TRUE(StartServiceCtrlDispatcherA(table)) << GetLastError();
    // The process, and with it the lock, stays alive for the given milliseconds after reporting
    // stopped.
    if (const char *linger = std::getenv("VELT_TEST_LINGER_MS"))
        Sleep(static_cast<DWORD>(std::atoi(linger)));  // an ending process still holding resources
}

TEST(ServiceRuntime, DispatcherOfAProcessStartedByHandFailsAtOnce)
{
    velt::testing::TempEnv env;
    // Without the variable the process looks like one started by hand.
    unsetenv(velt::scm::kServiceEnv);
    SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_EQ(RegisterServiceCtrlHandlerA(kName, Handler), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ServiceRuntime, StartControlStopThroughPendingStates)
{
    velt::testing::TempEnv env;
    SERVICE_STATUS st;
    // Before any start there is no process to take the control.
    EXPECT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    pid_t pid = 0;
    // pid comes from the process's last status report.
    EXPECT_TRUE(velt::scm::ServiceProcessAlive(kName, &pid));
    EXPECT_GT(pid, 0);
    // The start returns at the first report, which is start-pending, so running must be waited
    // for.
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    EXPECT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SERVICE_ALREADY_RUNNING);

    // Interrogate gets back g_status as the handler last reported it.
    ASSERT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_INTERROGATE, st), ERROR_SUCCESS);
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    ASSERT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SUCCESS);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);  // answered after the handler ran
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 42u);
    // Up to 12000 × 10 ms, two minutes, for the process to end and the kernel to free its lock.
    for (int i = 0; i < 12000 && velt::scm::ServiceProcessAlive(kName); ++i)
        Sleep(10);
    EXPECT_FALSE(velt::scm::ServiceProcessAlive(kName));
    // With the lock free the status reads stopped, but keeps the codes of the last report.
    st = velt::scm::ReadServiceStatus(kName);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 42u);
    EXPECT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SERVICE_NOT_ACTIVE);
}

TEST(ServiceRuntime, SigtermIsTheStopControlAndSigkillLeavesItStopped)
{
    velt::testing::TempEnv env;
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    pid_t pid = 0;
    velt::scm::ServiceProcessAlive(kName, &pid);
    // SIGTERM reaches the service as a stop control, so the handler runs and its code 42 is
    // reported.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_STOPPED));
    EXPECT_EQ(velt::scm::ReadServiceStatus(kName).dwServiceSpecificExitCode, 42u);

    // The old process must end first; otherwise the next start would have to wait for it.
    for (int i = 0; i < 12000 && velt::scm::ServiceProcessAlive(kName); ++i)
        Sleep(10);
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    velt::scm::ServiceProcessAlive(kName, &pid);
    // SIGKILL lets no handler run. With the lock freed the service still reads stopped, and the
    // exit code is ERROR_PROCESS_ABORTED rather than one the service reported.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_STOPPED));
    EXPECT_EQ(velt::scm::ReadServiceStatus(kName).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    pid_t second = 0;
    velt::scm::ServiceProcessAlive(kName, &second);
    // The restart runs in a new process.
    EXPECT_NE(second, pid);
    SERVICE_STATUS st;
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    // Stopping at the end leaves no service process behind the test.
    EXPECT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SUCCESS);
}

TEST(ServiceRuntime, StartWaitsForAStoppedProcessThatHasNotEndedYet)
{
    velt::testing::TempEnv env;
    // Inherited by the process this start spawns; unset right after so the second start's process
    // ends without lingering.
    setenv("VELT_TEST_LINGER_MS", "700", 1);
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    unsetenv("VELT_TEST_LINGER_MS");
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    pid_t first = 0;
    velt::scm::ServiceProcessAlive(kName, &first);
    SERVICE_STATUS st;
    ASSERT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SUCCESS);
    EXPECT_TRUE(velt::scm::ServiceProcessAlive(kName));  // reported stopped, still ending
    // This start must first wait out the lingering process, which Ended confirms just after.
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    EXPECT_TRUE(Ended(first));  // the old process was gone before the new one started
    pid_t second = 0;
    velt::scm::ServiceProcessAlive(kName, &second);
    EXPECT_NE(second, first);
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    EXPECT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SUCCESS);
}

TEST(ServiceRuntime, AProgramThatEndsWithoutConnectingFailsTheStartAtOnce)
{
    velt::testing::TempEnv env;
    // A time-out of an hour, beyond the test's own: a start that sat it out
    // instead of seeing the process end would fail the test by its time-out.
    const DWORD kBeyondTheTest = 3600000;
    // /bin/true ends without ever connecting. The start sees the end and fails with the time-out
    // error at once, instead of waiting the full hour.
    EXPECT_EQ(velt::scm::StartServiceProcess(kName, "/bin/true", {}, kBeyondTheTest), ERROR_SERVICE_REQUEST_TIMEOUT);
    // The quoted path with a blank is one program name; since no such program exists, the spawn's
    // error is returned.
    EXPECT_EQ(velt::scm::StartServiceProcess(kName, "\"/no/such program\" -service", {}), ERROR_FILE_NOT_FOUND);
    // Quotes group and are removed, and the double blank yields no empty argument.
    EXPECT_EQ(velt::scm::SplitCommandLine("\"/a b/zqmta\" -service  x"),
              (std::vector<std::string>{"/a b/zqmta", "-service", "x"}));
}
