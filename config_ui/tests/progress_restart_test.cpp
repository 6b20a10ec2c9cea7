// Tests of the progress dialog and of the archiving service's restart,
// without a display, with real service processes (this test program)
// under the private machine's control manager. Waits that would take 30 s
// run on a clock the test advances.
#include "config_ui/archive_service_restart.h"
#include "config_ui/page_checks.h"
#include "config_ui/progress_dlg.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/scm/service_runtime.h"
#include "platform/testing/test_service.h"
#include "platform/ui/ui_loop.h"

namespace {

using velt::testing::InstallTestService;
using velt::testing::WaitForServiceState;
namespace test_service = velt::testing::test_service;

class ProgressRestartTest : public velt::testing::PageTest {
protected:
    static void StartRunning(const char16_t *name) { ASSERT_TRUE(velt::testing::StartAndWait(name)); }
    static pid_t Pid(const std::string &name) { return velt::testing::ServicePid(name); }
    // FakeClock - the restart's clock: each sleep advances it, nothing waits.
    struct FakeClock {
        ULONGLONG now = 0;
        std::function<void(DWORD)> onSleep;
        ServiceRestartTiming Timing()
        {
            ServiceRestartTiming t;
            t.pauseMs = 0;
            t.now = [this] { return now; };
            t.sleep = [this](DWORD ms) {
                now += ms;
                if (onSleep)
                    onSleep(ms);
            };
            return t;
        }
    };
    static ServiceRestartTiming NoPauses()
    {
        ServiceRestartTiming t;
        t.pauseMs = 0;
        return t;
    }
};

TEST_F(ProgressRestartTest, PercentFollowsTheRangeAndEqualBoundsShowZero)
{
    struct Case {
        int lower, upper, pos, percent;
    };
    for (const Case &c : std::vector<Case>{{0, 100, 0, 0},
                                           {0, 100, 10, 10},
                                           {0, 100, 100, 100},
                                           {0, 100, 150, 50},  // modulo 100 past the end
                                           {0, 100, 200, 0},
                                           {10, 20, 15, 50},
                                           {-50, 50, 0, 50},
                                           {5, 5, 5, 0},  // equal bounds: no division
                                           {5, 5, 9, 0}}) {
        CProgressDlg dialog;
        dialog.SetRange(c.lower, c.upper);
        ASSERT_TRUE(dialog.Create(nullptr));
        dialog.SetPos(c.pos);
        EXPECT_EQ(dialog.Percent(c.pos), c.percent) << c.lower << ".." << c.upper << " at " << c.pos;
        EXPECT_EQ(dialog.GetDlgItemText(CProgressDlg::kPercent), std::to_string(c.percent) + "%");
    }
}

TEST_F(ProgressRestartTest, DialogTakesTheOwnersInputOnlyWhileShownAndIgnoresEnterAndCancel)
{
    CProgressDlg owner;  // any dialog will do as the owner
    ASSERT_TRUE(owner.Create(nullptr));
    {
        CProgressDlg dialog(108);
        ASSERT_TRUE(dialog.Create(&owner));
        EXPECT_FALSE(owner.IsWindowEnabled());
        EXPECT_EQ(dialog.GetWindowText(), UiLoadString(108));
        dialog.SetStatus("working");
        EXPECT_EQ(dialog.GetDlgItemText(CProgressDlg::kStatus), "working");
        dialog.HidePercent();
        dialog.SetPos(40);
        EXPECT_EQ(dialog.m_progress.GetPos(), 40);
        EXPECT_FALSE(dialog.GetDlgItem(CProgressDlg::kPercent)->IsWindowVisible());
        EXPECT_EQ(dialog.GetDlgItemText(CProgressDlg::kPercent), "");  // no longer written
        dialog.UserCommand(IDOK);
        dialog.UserClose();
        EXPECT_FALSE(dialog.IsEnded());
        EXPECT_TRUE(dialog.Cancelled());
        dialog.Destroy();
        EXPECT_TRUE(owner.IsWindowEnabled());
    }
    // An owner that was disabled before stays disabled.
    owner.EnableWindow(FALSE);
    {
        CProgressDlg dialog;
        ASSERT_TRUE(dialog.Create(&owner));
    }
    EXPECT_FALSE(owner.IsWindowEnabled());
}

TEST_F(ProgressRestartTest, RestartRunsTheServiceAgainAlsoWhenItWasStopped)
{
    ASSERT_TRUE(InstallTestService(u"zqatt", 0, 0));
    CProgressDlg owner;
    ASSERT_TRUE(owner.Create(nullptr));
    for (bool runningBefore : {true, false}) {
        if (runningBefore)
            StartRunning(u"zqatt");
        pid_t before = Pid("zqatt");
        ServiceRestartTiming timing = NoPauses();
        bool ownerDisabled = true;
        timing.sleep = [&](DWORD ms) {
            ownerDisabled = ownerDisabled && !owner.IsWindowEnabled();
            UiWaitWithMessages(0, nullptr, ms);
        };
        ServiceRestartResult result = RestartArchivingService(&owner, "zqatt", timing);
        EXPECT_TRUE(result.restarted) << runningBefore;
        EXPECT_EQ(result.error, 0u);
        EXPECT_EQ(result.status, UiLoadString(57359));
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(owner.IsWindowEnabled());
        EXPECT_EQ(velt::scm::ReadServiceStatus("zqatt").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_NE(Pid("zqatt"), 0);
        EXPECT_NE(Pid("zqatt"), before);
        if (runningBefore) {  // stop it for the next round
            ASSERT_TRUE(velt::testing::StopAndWait(u"zqatt"));
        }
    }
}

// Every way the restart can fail ends with the error in the status, never
// with the completion text, and no wait outlasts its limit.
TEST_F(ProgressRestartTest, FailuresReportTheirErrorAndPendingWaitsEndAtTheLimit)
{
    const std::string failedFormat = UiLoadString(57358);
    ASSERT_NE(failedFormat.find("%d"), std::string::npos);

    // Not installed: the service cannot be opened.
    {
        FakeClock clock;
        ServiceRestartResult r = RestartArchivingService(nullptr, "zqatt", clock.Timing());
        EXPECT_FALSE(r.restarted);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        EXPECT_EQ(r.status, FormatString(57358, static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST)));
    }
    // Starts and stops again at once: its exit code.
    {
        ASSERT_TRUE(InstallTestService(u"failing", 0, test_service::kFailToStart));
        ServiceRestartResult r = RestartArchivingService(nullptr, "failing", NoPauses());
        EXPECT_FALSE(r.restarted);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
        EXPECT_NE(r.status, UiLoadString(57359));
    }
    // Start-pending for ever: the wait ends after the limit on the clock.
    {
        ASSERT_TRUE(InstallTestService(u"slowstart", test_service::kUntilReleased, 0));
        FakeClock clock;
        ServiceRestartResult r = RestartArchivingService(nullptr, "slowstart", clock.Timing());
        EXPECT_FALSE(r.restarted);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
        EXPECT_EQ(r.status, FormatString(57358, static_cast<int>(ERROR_SERVICE_REQUEST_TIMEOUT)));
        EXPECT_EQ(clock.now, 30000u);  // sleeps never run past the limit
        velt::testing::ReleaseTestService(u"slowstart");
    }
    // Stop-pending for ever: the stop wait ends at the limit, and the start
    // then fails because the process still runs.
    {
        ASSERT_TRUE(InstallTestService(u"slowstop", 0, test_service::kStayStopPending));
        StartRunning(u"slowstop");
        FakeClock clock;
        ServiceRestartResult r = RestartArchivingService(nullptr, "slowstop", clock.Timing());
        EXPECT_FALSE(r.restarted);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
        EXPECT_EQ(clock.now, 30000u);
    }
    // A query that fails ends the wait at once: the service is deleted
    // while it is start-pending.
    {
        ASSERT_TRUE(InstallTestService(u"vanishing", test_service::kUntilReleased, 0));
        FakeClock clock;
        clock.onSleep = [](DWORD) {
            SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (SC_HANDLE s = OpenServiceW(scm, u"vanishing", SERVICE_ALL_ACCESS)) {
                DeleteService(s);
                CloseServiceHandle(s);
            }
            CloseServiceHandle(scm);
        };
        ServiceRestartResult r = RestartArchivingService(nullptr, "vanishing", clock.Timing());
        EXPECT_FALSE(r.restarted);
        EXPECT_NE(r.error, 0u);
        EXPECT_NE(r.error, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
        EXPECT_LT(clock.now, 30000u);
        EXPECT_EQ(r.status, FormatString(57358, static_cast<int>(r.error)));
        velt::testing::ReleaseTestService(u"vanishing");
    }
}

}  // namespace
