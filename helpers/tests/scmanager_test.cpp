// scmanager_c over real service processes (this test program as services).
#include "helpers/scmanager_c.h"
#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/testing/temp_env.h"
#include "platform/testing/test_service.h"

#include <gtest/gtest.h>

namespace {

using velthlps::scmanager_c;

class ScManager : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    scmanager_c scm;
    // Each test opens the manager with a null machine name and full access before it runs.
    void SetUp() override { ASSERT_TRUE(scm.open(static_cast<const char16_t *>(nullptr), nullptr, SC_MANAGER_ALL_ACCESS)); }
};

TEST_F(ScManager, StartWithinTheWaitHintAndTimeOutBeyondIt)
{
    using velt::testing::test_service::kUntilReleased;
    ASSERT_TRUE(velt::testing::InstallTestService(u"quick", 300, 2000));
    // "slow" stays start-pending until released; its hint asks for pauses
    // of 10 s between queries, which the deadline must cut short.
    ASSERT_TRUE(velt::testing::InstallTestService(u"slow", kUntilReleased, 100000));
    // The last error is set to 77 first, so the zero check below shows that a successful start
    // clears it.
    SetLastError(77);
    EXPECT_TRUE(scm.startservice(u"quick", true, 60000));
    EXPECT_EQ(GetLastError(), 0u);
    DWORD state = 0;
    ASSERT_TRUE(scm.getstatus("quick", &state));
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_RUNNING));

    ULONGLONG start = GetTickCount64();
    // With a 1000 ms deadline the start fails with ERROR_TIMEOUT and leaves "slow" start-pending.
    EXPECT_FALSE(scm.startservice("slow", true, 1000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    // Waiting out one pause of the hint would take the full 10 s.
    EXPECT_LT(GetTickCount64() - start, 10000u) << "the pause ran past the deadline";
    ASSERT_TRUE(scm.getstatus("slow", &state));
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_START_PENDING));

    EXPECT_TRUE(scm.stopservice(u"quick", true, 60000));
    ASSERT_TRUE(scm.getstatus(u"quick", &state));
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_STOPPED));
    // Once released, "slow" reaches the running state and is stopped, so it does not outlive the
    // test.
    velt::testing::ReleaseTestService(u"slow");
    ASSERT_TRUE(velt::testing::WaitForServiceState(u"slow", SERVICE_RUNNING));
    EXPECT_TRUE(scm.stopservice(u"slow", true, 60000));
}

TEST_F(ScManager, AServiceThatStopsWhileStartingFailsAtOnce)
{
    // Waiting on for the running state would end in ERROR_TIMEOUT instead.
    ASSERT_TRUE(velt::testing::InstallTestService(u"broken", 100, velt::testing::test_service::kFailToStart));
    // The failed start is reported as ERROR_SERVICE_SPECIFIC_ERROR, well inside the 120000 ms
    // deadline.
    EXPECT_FALSE(scm.startservice(u"broken", true, 120000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
}

TEST_F(ScManager, DependentsAreStoppedFirstAndStartedAgain)
{
    ASSERT_TRUE(velt::testing::InstallTestService(u"smtpsvc", 0, 0));
    // The dependency list ends with an explicit null plus the literal's own, giving the double
    // terminator a service list needs.
    ASSERT_TRUE(velt::testing::InstallTestService(u"zqmta", 0, 0, u"smtpsvc\0"));
    ASSERT_TRUE(scm.startservice(u"smtpsvc", true, 60000));
    ASSERT_TRUE(scm.startservice(u"zqmta", true, 60000));

    // smtpsvc cannot be stopped alone while zqmta, which depends on it, is running.
    EXPECT_FALSE(scm.stopservice(u"smtpsvc", true, 60000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));

    // restartwithdependents stops zqmta and smtpsvc and starts both again, so zqmta is running
    // afterwards.
    ASSERT_TRUE(scm.restartwithdependents(u"smtpsvc", true, 60000));
    DWORD state = 0;
    ASSERT_TRUE(scm.getstatus(u"zqmta", &state));
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_RUNNING));

    velthlps::dependentservices_c ran;
    // stopwithdependents fills ran with the dependents it stopped, here just zqmta.
    ASSERT_TRUE(scm.stopwithdependents(u"smtpsvc", &ran, true, 60000));
    ASSERT_EQ(ran.count(), 1u);
    EXPECT_EQ(ran.at(0).name, u"zqmta");
    ASSERT_TRUE(scm.getstatus(u"smtpsvc", &state));
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ScManager, ConfigurationAndDescription)
{
    ASSERT_TRUE(velt::testing::InstallTestService(u"zqmta", 0, 0));
    DWORD type = 0;
    ASSERT_TRUE(scm.getstarttype("zqmta", &type));
    // The test service is installed for demand start.
    EXPECT_EQ(type, static_cast<DWORD>(SERVICE_DEMAND_START));
    ASSERT_TRUE(scm.setstarttype(u"zqmta", SERVICE_AUTO_START));
    ASSERT_TRUE(scm.getstarttype(u"zqmta", &type));
    EXPECT_EQ(type, static_cast<DWORD>(SERVICE_AUTO_START));
    ASSERT_TRUE(scm.setaccount("zqmta", ".\\mail", "secret"));
    char account[8];
    // ".\\mail" is six characters, so with its terminator it fits the 8-byte buffer whole.
    ASSERT_TRUE(scm.getaccount("zqmta", account, sizeof account));
    EXPECT_STREQ(account, ".\\mail");
    ASSERT_TRUE(scm.setdisplayname("zqmta", "Velt Quorvel Message Transfer Agent"));
    char display[10];
    ASSERT_TRUE(scm.getdisplayname("zqmta", display, sizeof display));
    // Ten bytes hold nine characters plus the terminator, so the display name is cut to "Velt
    // Quor".
    EXPECT_STREQ(display, "Velt Quor");

    ASSERT_TRUE(velthlps::setservicedescriptionA("zqmta", "Couples the server to e-mail"));
    char text[12];
    // The service name matches regardless of case; twelve bytes cut the description to eleven
    // characters.
    ASSERT_TRUE(velthlps::getservicedescriptionA("ZQMTA", text, sizeof text));
    EXPECT_STREQ(text, "Couples the");
    EXPECT_FALSE(velthlps::getservicedescriptionA("other", text, sizeof text));

    // A null name gives ERROR_INVALID_PARAMETER, an unopened manager ERROR_INVALID_HANDLE and an
    // unknown service ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_FALSE(scm.getstatus(static_cast<const char16_t *>(nullptr), &type));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    scmanager_c closed;
    EXPECT_FALSE(closed.getstatus(u"zqmta", &type));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(scm.getstatus(u"missing", &type));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
