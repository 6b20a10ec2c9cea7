// test_service.h - a real service process for tests of service control.
//
// InstallTestService adds a service to the table whose program is the test
// program itself with the arguments
//     --velt-test-service <name> <start ms> <wait hint ms> <test's pid>
// When started by the service control manager, that process is the service:
// the code below runs during its static initialisation (before GoogleTest),
// reports start-pending with the wait hint, becomes running after <start
// ms> (or, with kUntilReleased, once the test calls ReleaseTestService), and
// stops on the stop control. Include this header in one test file of a test
// program that needs it.
#pragma once

#include "platform/kernel/wait.h"
#include "platform/scm/dispatcher.h"
#include "platform/scm/scm_client.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace velt::testing {

namespace test_service {

inline std::vector<std::string> OwnArgs()
{
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(f, a, '\0'))
        args.push_back(a);
    return args;
}

// A wait hint of kFailToStart makes the service report stopped (exit code
// ERROR_SERVICE_SPECIFIC_ERROR) instead of running.
constexpr DWORD kFailToStart = 4242;
// A wait hint of kStayStopPending makes the service answer the stop control
// with stop-pending and never stop (the process ends with the test).
constexpr DWORD kStayStopPending = 4343;
// A start of kUntilReleased keeps the service start-pending until the file
// ReleaseFile(<name>) exists: a test decides when it runs, not a clock.
constexpr DWORD kUntilReleased = 0xFFFFFFFFu;

// ReleaseFile - the file that lets a kUntilReleased service run (in the
// program folder, which the test and the service process share).
inline std::string ReleaseFile(const std::string &name)
{
    const char *folder = std::getenv("VELT_PROGRAM_DIR");
    return std::string(folder ? folder : ".") + "/" + name + ".release";
}

inline std::string g_name;
inline DWORD g_startMs = 0, g_hintMs = 0;
inline SERVICE_STATUS_HANDLE g_handle = nullptr;

inline void Report(DWORD state, DWORD hint)
{
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0u, 0, 0, 0,
                     hint};
    SetServiceStatus(g_handle, &s);
}

inline void Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        Report(g_hintMs == kStayStopPending ? SERVICE_STOP_PENDING : SERVICE_STOPPED, 0);
}

// Watchdog - a service left running by a failed test ends with the test
// process that installed it.
inline pid_t g_owner = 0;
inline void Watchdog()
{
    std::thread([] {
        while (g_owner > 0 && kill(g_owner, 0) == 0)
            Sleep(200);
        std::_Exit(3);
    }).detach();
}

inline void Main(DWORD, char **)
{
    Watchdog();
    g_handle = RegisterServiceCtrlHandlerA(g_name.c_str(), Handler);
    if (!g_handle)
        return;
    Report(SERVICE_START_PENDING, g_hintMs);
    if (g_startMs == kUntilReleased) {
        while (!std::filesystem::exists(ReleaseFile(g_name)))
            Sleep(10);
    } else {
        Sleep(g_startMs);
    }
    if (g_hintMs == kFailToStart) {
        SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 9994, 0, 0};
        SetServiceStatus(g_handle, &s);
        return;
    }
    Report(SERVICE_RUNNING, 0);
}

inline int RunIfServiceProcess()
{
    std::vector<std::string> args = OwnArgs();
    if (args.size() < 6 || args[1] != "--velt-test-service")
        return 0;
    g_owner = static_cast<pid_t>(std::atoi(args[5].c_str()));
    g_name = args[2];
    g_startMs = static_cast<DWORD>(std::stoul(args[3]));
    g_hintMs = static_cast<DWORD>(std::stoul(args[4]));
    SERVICE_TABLE_ENTRYA table[] = {{g_name.c_str(), Main}, {nullptr, nullptr}};
    std::_Exit(StartServiceCtrlDispatcherA(table) ? 0 : 1);
}

[[maybe_unused]] inline const int g_runIfService = RunIfServiceProcess();

}  // namespace test_service

// ReleaseTestService - let a service installed with kUntilReleased run.
inline void ReleaseTestService(const std::u16string &name)
{
    std::ofstream(test_service::ReleaseFile(std::string(name.begin(), name.end()))) << "go";
}

// WaitForServiceState - poll the service's status (another process moves
// it) until it is `state`. The two minutes are no time-out of the step
// (it takes well below a second even on a loaded machine); they only turn a
// service that never gets there into a failed test instead of a hung one.
inline bool WaitForServiceState(const std::u16string &name, DWORD state)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS st{};
    bool reached = false;
    for (int i = 0; i < 12000 && !reached; ++i) {
        reached = QueryServiceStatus(s, &st) && st.dwCurrentState == state;
        if (!reached)
            Sleep(10);
    }
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    return reached;
}

// StartAndWait - start the service and wait until it runs; false when the
// start failed or it did not get there.
inline bool StartAndWait(const std::u16string &name)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS);
    bool started = s && StartServiceW(s, 0, nullptr);
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    return started && WaitForServiceState(name, SERVICE_RUNNING);
}

// StopAndWait - send the stop control (when installed) and wait until the
// service is stopped; false when it did not get there.
inline bool StopAndWait(const std::u16string &name)
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS);
    SERVICE_STATUS st{};
    if (s)
        ControlService(s, SERVICE_CONTROL_STOP, &st);
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    return WaitForServiceState(name, SERVICE_STOPPED);
}

// ServicePid - the process running as the service, 0 when none runs.
inline pid_t ServicePid(const std::string &name)
{
    pid_t pid = 0;
    return velt::scm::ServiceProcessAlive(name, &pid) ? pid : 0;
}

// InstallTestService - add the service (demand start) depending on `deps`
// (double-terminated list or null); false when the table refused.
inline bool InstallTestService(const std::u16string &name, DWORD startMs, DWORD hintMs,
                               const char16_t *deps = nullptr)
{
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string cmd = "\"" + exe + "\" --velt-test-service " + std::string(name.begin(), name.end()) + " " +
                      std::to_string(startMs) + " " + std::to_string(hintMs) + " " + std::to_string(getpid());
    std::u16string wcmd(cmd.begin(), cmd.end());
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = CreateServiceW(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, wcmd.c_str(), nullptr, nullptr, deps,
                                 nullptr, nullptr);
    bool ok = s != nullptr;
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    return ok;
}

}  // namespace velt::testing
