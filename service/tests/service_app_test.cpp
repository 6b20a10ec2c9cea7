// Tests of the service host with real service processes: this test program,
// started again by the control manager as the service "veltframe".
#include "service/service_app.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/testing/service_state.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using velt::testing::WaitForPublishedState;

namespace {

const char *kName = "veltframe";

// TestServiceApp - a body that runs until stopped, or that fails at once
// with the codes a second instance leaves (VELT_TEST_FAIL_AT_ONCE).
class TestServiceApp : public CWinServiceApp {
public:
    TestServiceApp() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { SetServiceName(kName); }
    ~TestServiceApp() override { CloseHandle(stop_); }
    int ServiceRun() override
    {
        m_win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        m_serviceSpecificExitCode = 9997;
        if (std::getenv("VELT_TEST_FAIL_AT_ONCE"))
            return 0;
        ReportPending();
        m_win32ExitCode = 0;
        m_serviceSpecificExitCode = 0;
        ReportRunning();
        WaitForSingleObject(stop_, INFINITE);
        return 0;
    }
    void ServiceStop() override { SetEvent(stop_); }

private:
    HANDLE stop_;
};

std::string CommandLine()
{
    return "\"" + std::filesystem::read_symlink("/proc/self/exe").string() +
           "\" --gtest_also_run_disabled_tests --gtest_filter=ServiceAppChild.DISABLED_Run";
}

// WaitForEnd - poll what the control manager publishes. The two minutes
// only turn a service that never gets there into a failed test instead of a
// hung one; the steps take well below a second.
bool WaitForEnd()
{
    for (int i = 0; i < 12000; ++i) {
        if (!velt::scm::ServiceProcessAlive(kName))
            return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

TEST(ServiceAppChild, DISABLED_Run)
{
    TestServiceApp app;
    EXPECT_TRUE(app.RunDispatcher());
}

TEST(ServiceApp, TheServiceVerbTypedByHandEndsAtOnce)
{
    velt::testing::TempEnv env;
    TestServiceApp app;
    // Without a control manager there is nothing to wait for: the one wait
    // of RunDispatcher, for the end of the service body, follows a served
    // run, which the result rules out.
    EXPECT_FALSE(app.RunDispatcher());
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(app.IsRunningAsService());
    EXPECT_TRUE(app.ReportRunning());  // outside the control manager reports do nothing
    EXPECT_EQ(app.ServiceName(), "veltframe");
    EXPECT_EQ(app.DisplayName(), "veltframe");
}

TEST(ServiceApp, RunsUntilTheStopControlAndReportsStoppedWithItsCodes)
{
    velt::testing::TempEnv env;
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_RUNNING));
    SERVICE_STATUS st = velt::scm::ReadServiceStatus(kName);
    EXPECT_EQ(st.dwServiceType, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    EXPECT_EQ(st.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(st.dwCheckPoint, 0u);
    ASSERT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_INTERROGATE, st), ERROR_SUCCESS);
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);
    ASSERT_EQ(velt::scm::SendServiceControl(kName, SERVICE_CONTROL_STOP, st), ERROR_SUCCESS);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_TRUE(WaitForEnd());
}

TEST(ServiceApp, ABodyThatFailsLeavesItsCodesAndTheProcessEnds)
{
    velt::testing::TempEnv env;
    setenv("VELT_TEST_FAIL_AT_ONCE", "1", 1);
    ASSERT_EQ(velt::scm::StartServiceProcess(kName, CommandLine(), {}), ERROR_SUCCESS);
    unsetenv("VELT_TEST_FAIL_AT_ONCE");
    ASSERT_TRUE(WaitForPublishedState(kName, SERVICE_STOPPED));
    EXPECT_TRUE(WaitForEnd());
    SERVICE_STATUS st = velt::scm::ReadServiceStatus(kName);
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(st.dwServiceSpecificExitCode, 9997u);
}
