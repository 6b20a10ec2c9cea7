// Tests of the service control manager's client calls over the service
// table, with real service processes (this test program).
#include "platform/core/lasterror.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm_client.h"
#include "platform/testing/temp_env.h"
#include "platform/testing/test_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets a fresh temporary environment and a manager handle with all access. env is
// declared before scm, so the environment exists before OpenSCManagerW runs, and since members are
// destroyed after the destructor body, it still exists when the handle is closed.
class Scm : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ~Scm() override { CloseServiceHandle(scm); }

    // Opens the service with the query right only. A failed query counts as a test failure, and
    // the zeroed record then yields 0, which is no service state.
    DWORD State(const char16_t *name)
    {
        SC_HANDLE s = OpenServiceW(scm, name, SERVICE_QUERY_STATUS);
        SERVICE_STATUS st{};
        EXPECT_TRUE(QueryServiceStatus(s, &st));
        CloseServiceHandle(s);
        return st.dwCurrentState;
    }
};

TEST_F(Scm, TableInTheRegistry)
{
    SC_HANDLE s = CreateServiceW(scm, u"zqmta", u"Velt Quorvel Message Transfer Agent", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                 u"\"/opt/velt/zqmta\" -service", nullptr, nullptr, u"dep1\0dep2\0", u".\\mail",
                                 u"secret");
    ASSERT_NE(s, nullptr);
    // A second create under the same name in other case fails with ERROR_SERVICE_EXISTS, so names
    // are compared without regard to case.
    EXPECT_EQ(CreateServiceW(scm, u"ZQMTA", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"x", nullptr, nullptr, nullptr, nullptr,
                             nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

    // The description goes through the second config call. The start type goes through the first,
    // with SERVICE_NO_CHANGE and nulls leaving every other setting as created.
    SERVICE_DESCRIPTIONW d{const_cast<LPWSTR>(u"Couples the server to e-mail")};
    ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d));
    ASSERT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr));
    CloseServiceHandle(s);

    // The values as the table keeps them; the password is nowhere.
    HKEY key = nullptr;
    // One key per service under the Services key, named in lower case as created.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\zqmta", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR text[128];
    // cb counts bytes, so sizeof text lets the query fill all 128 characters.
    DWORD cb = sizeof text, type = 0, values = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Description", nullptr, &type, reinterpret_cast<BYTE *>(text), &cb), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"Couples the server to e-mail");
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(values, 8u);  // DisplayName ImagePath Type Start ErrorControl ObjectName DependOnService Description
    RegCloseKey(key);

    // Mixed case finds the same service. Only the query-config right is asked for, which is why
    // the start below is refused.
    SC_HANDLE q = OpenServiceA(scm, "ZqMta", SERVICE_QUERY_CONFIG);
    ASSERT_NE(q, nullptr);
    DWORD needed = 0;
    // Two-call sizing: with no buffer the query fails with ERROR_INSUFFICIENT_BUFFER and sets
    // needed to the whole size, including the strings the record points into.
    EXPECT_FALSE(QueryServiceConfigW(q, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(needed);
    auto *cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buf.data());
    ASSERT_TRUE(QueryServiceConfigW(q, cfg, needed, &needed));
    EXPECT_EQ(cfg->dwStartType, static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_EQ(std::u16string(cfg->lpServiceStartName), u".\\mail");
    EXPECT_EQ(std::u16string(cfg->lpBinaryPathName), u"\"/opt/velt/zqmta\" -service");
    // lpDependencies is a list of null-terminated names. "dep1" takes 4 characters plus its
    // terminator, so "dep2" starts at offset 5.
    EXPECT_EQ(std::u16string(cfg->lpDependencies + 5), u"dep2");
    EXPECT_FALSE(StartServiceW(q, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // no start right
    // cch counts characters, here half of text's 128.
    DWORD cch = 64;
    ASSERT_TRUE(GetServiceDisplayNameW(scm, u"zqmta", text, &cch));
    EXPECT_EQ(std::u16string(text), u"Velt Quorvel Message Transfer Agent");

    // With all access the start gets past the rights check and is refused for the start type
    // instead.
    SC_HANDLE all = OpenServiceW(scm, u"zqmta", SERVICE_ALL_ACCESS);
    EXPECT_FALSE(StartServiceW(all, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(all, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // No process runs as the service, so a stop control finds nothing to deliver to.
    EXPECT_FALSE(ControlService(all, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    // Handles still open after deletion reach a service marked for delete: a query through q fails
    // that way, while a fresh open finds no service at all.
    ASSERT_TRUE(DeleteService(all));
    EXPECT_FALSE(QueryServiceConfigW(q, cfg, needed, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(OpenServiceW(scm, u"zqmta", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(all);
    CloseServiceHandle(q);
    // A backslash makes the name invalid, not merely unknown.
    EXPECT_EQ(OpenServiceW(scm, u"a\\b", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(Scm, StartStopAndDependentsOfARealService)
{
    // Each dependency list ends with an explicit null; the literal's own terminator adds the
    // second one that ends the list.
    ASSERT_TRUE(velt::testing::InstallTestService(u"base", 0, 0));
    ASSERT_TRUE(velt::testing::InstallTestService(u"middle", 0, 0, u"base\0"));
    ASSERT_TRUE(velt::testing::InstallTestService(u"top", 0, 0, u"middle\0"));

    SC_HANDLE base = OpenServiceW(scm, u"base", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(base, 0, nullptr)) << GetLastError();
    // A second start while the first process runs is refused.
    EXPECT_FALSE(StartServiceW(base, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    SC_HANDLE top = OpenServiceW(scm, u"top", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(top, 0, nullptr));

    // Dependents, the ones that depend on others of the list first.
    DWORD needed = 0, count = 0;
    // With no buffer the call fails with ERROR_MORE_DATA and reports the bytes needed.
    EXPECT_FALSE(EnumDependentServicesW(base, SERVICE_STATE_ALL, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<BYTE> buf(needed);
    auto *list = reinterpret_cast<ENUM_SERVICE_STATUSW *>(buf.data());
    ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_STATE_ALL, list, needed, &needed, &count));
    // Both dependents are listed, though top depends on base only through middle. top comes first
    // because it depends on middle, which is also in the list.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(list[0].lpServiceName), u"top");
    EXPECT_NE(list[0].ServiceStatus.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(std::u16string(list[1].lpServiceName), u"middle");
    // Asking for active dependents leaves one: top is the only dependent that was started.
    ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_ACTIVE, list, static_cast<DWORD>(buf.size()), &needed, &count));
    EXPECT_EQ(count, 1u);

    // A start-pending service takes no stop control; a running one does.
    ASSERT_TRUE(velt::testing::WaitForServiceState(u"top", SERVICE_RUNNING));
    // base is waited for too, since a start-pending service would refuse the stop below.
    ASSERT_TRUE(velt::testing::WaitForServiceState(u"base", SERVICE_RUNNING));
    SERVICE_STATUS st{};
    // The answer comes after the handler ran, so the returned status already reads stopped.
    ASSERT_TRUE(ControlService(top, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    ASSERT_TRUE(ControlService(base, SERVICE_CONTROL_STOP, &st));
    // The state is read back through a fresh handle opened with the query right only.
    EXPECT_EQ(State(u"base"), static_cast<DWORD>(SERVICE_STOPPED));
    CloseServiceHandle(top);
    CloseServiceHandle(base);
}

}  // namespace
