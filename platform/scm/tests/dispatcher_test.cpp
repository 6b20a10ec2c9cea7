// Tests of the dispatcher's failures with real service processes: this test
// program, started again as the service "veltdisp", runs out of descriptors,
// of socket path or of its wait for controls, and must neither run a
// service that nothing can stop nor leave one running.
#include "platform/core/lasterror.h"
#include "platform/kernel/wait.h"
#include "platform/scm/dispatcher.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

const char *kName = "veltdisp";

// What the service process does, from VELT_TEST_DISPATCH:
//   "budget:<n>" - the dispatcher may open only n more descriptors;
//   "poll"       - once running, the service makes the dispatcher's wait
//                  fail and sends itself SIGTERM (the first stop it ignores).
// The process leaves "ran" when its service main ran and "result" with the
// dispatcher's result and last error once it returned.
std::string Mode()
{
    const char *mode = std::getenv("VELT_TEST_DISPATCH");
    return mode ? mode : "";
}

std::string InProgramFolder(const char *name) { return std::string(std::getenv("VELT_PROGRAM_DIR")) + "/" + name; }

rlimit g_limit;  // the process's own descriptor limit
SERVICE_STATUS_HANDLE g_handle;
std::atomic<int> g_stops{0};
// g_stopped - a pipe the stop writes to. The wait on it runs while the
// process has no descriptor to spare: a plain read, made before, needs none
// (the sanitizers' checks of kernel objects and futures would want one).
int g_stopped[2] = {-1, -1};

// LimitDescriptors - let the process open only `n` more descriptors.
void LimitDescriptors(int n)
{
    int fd = 0;
    for (int free = 0; free < n; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            ++free;
    rlimit tight = g_limit;
    tight.rlim_cur = static_cast<rlim_t>(fd);
    setrlimit(RLIMIT_NOFILE, &tight);
}

void RestoreDescriptors() { setrlimit(RLIMIT_NOFILE, &g_limit); }

void Report(DWORD state)
{
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, state == SERVICE_RUNNING ? 1u : 0u, 0, 0, 0, 0};
    SetServiceStatus(g_handle, &s);
}

// Handler - in "poll" mode the first stop is ignored: it comes from the
// SIGTERM, before the wait fails; the stop that follows is the dispatcher's.
void Handler(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP || (Mode() == "poll" && ++g_stops == 1))
        return;
    RestoreDescriptors();
    Report(SERVICE_STOPPED);
    (void)!write(g_stopped[1], "s", 1);
}

// ServiceMain - runs until stopped, as a real service body does.
void ServiceMain(DWORD, char **)
{
    RestoreDescriptors();
    std::ofstream(InProgramFolder("ran")) << "ran";
    g_handle = RegisterServiceCtrlHandlerA(kName, Handler);
    Report(SERVICE_RUNNING);
    if (Mode() == "poll") {
        rlimit none = g_limit;
        none.rlim_cur = 2;  // fewer than the three descriptors it waits on
        setrlimit(RLIMIT_NOFILE, &none);
        kill(getpid(), SIGTERM);
    }
    char stopped;
    while (read(g_stopped[0], &stopped, 1) < 0 && errno == EINTR) {
    }
}

std::string CommandLine()
{
    return "\"" + std::filesystem::read_symlink("/proc/self/exe").string() +
           "\" --gtest_also_run_disabled_tests --gtest_filter=DispatcherChild.DISABLED_Serve";
}

// Outcome - what the service process left once it ended.
struct Outcome {
    bool ended = false;
    bool ran = false;
    std::string result;
};

// RunService - start the service in `mode` and wait until its process has
// ended. The two minutes only turn a process that never ends into a failed
// test instead of a hung one.
Outcome RunService(const velt::testing::TempEnv &env, const std::string &mode)
{
    setenv("VELT_TEST_DISPATCH", mode.c_str(), 1);
    setenv("VELT_TEST_OWNER", std::to_string(getpid()).c_str(), 1);
    velt::scm::StartServiceProcess(kName, CommandLine(), {});
    unsetenv("VELT_TEST_DISPATCH");
    Outcome out;
    for (int i = 0; i < 12000 && !out.ended; ++i) {
        out.ended = std::filesystem::exists(env.program() / "result") && !velt::scm::ServiceProcessAlive(kName);
        if (!out.ended)
            Sleep(10);
    }
    out.ran = std::filesystem::exists(env.program() / "ran");
    std::ifstream(env.program() / "result") >> out.result;
    return out;
}

std::string Failed(DWORD error) { return "0:" + std::to_string(error); }

}  // namespace

// The service process: runs only when started by the tests below. A
// service left running by a failed test ends with the test's process.
TEST(DispatcherChild, DISABLED_Serve)
{
    pid_t owner = static_cast<pid_t>(std::atoi(std::getenv("VELT_TEST_OWNER")));
    std::thread([owner] {
        sigset_t term;  // SIGTERM is the dispatcher's, never this thread's
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        while (kill(owner, 0) == 0)
            Sleep(200);
        std::_Exit(3);
    }).detach();
    getrlimit(RLIMIT_NOFILE, &g_limit);
    ASSERT_EQ(pipe2(g_stopped, O_CLOEXEC), 0);
    std::string mode = Mode();
    if (mode.rfind("budget:", 0) == 0)
        LimitDescriptors(std::atoi(mode.c_str() + 7));
    SERVICE_TABLE_ENTRYA table[] = {{kName, ServiceMain}, {nullptr, nullptr}};
    BOOL ok = StartServiceCtrlDispatcherA(table);
    DWORD error = GetLastError();
    RestoreDescriptors();
    std::ofstream(InProgramFolder("result")) << (ok ? 1 : 0) << ":" << error;
}

TEST(Dispatcher, WithoutTheDescriptorsItNeedsTheStartFailsAndTheServiceNeverRuns)
{
    // One descriptor more each time: the service's lock, then the wake
    // event, then the control socket; the SIGTERM descriptor is missing last.
    for (int budget : {1, 2, 3}) {
        SCOPED_TRACE("descriptors left: " + std::to_string(budget));
        velt::testing::TempEnv env;
        Outcome out = RunService(env, "budget:" + std::to_string(budget));
        ASSERT_TRUE(out.ended);
        EXPECT_FALSE(out.ran);
        EXPECT_EQ(out.result, Failed(Win32ErrorFromErrno(EMFILE)));
        EXPECT_EQ(velt::scm::ReadServiceStatus(kName).dwCurrentState, SERVICE_STOPPED);
    }
}

TEST(Dispatcher, AControlSocketPathTooLongForAnAddressFailsTheStart)
{
    velt::testing::TempEnv env;
    // The service's folder lies below the machine root: make that deep
    // enough that "<folder>/control" cannot be a socket address.
    std::filesystem::path deep = env.machine() / std::string(60, 'm') / std::string(60, 'n');
    std::filesystem::create_directories(deep);
    setenv("VELT_MACHINE_ROOT", deep.c_str(), 1);
    Outcome out = RunService(env, "");
    ASSERT_TRUE(out.ended);
    EXPECT_FALSE(out.ran);
    EXPECT_EQ(out.result, Failed(ERROR_FILENAME_EXCED_RANGE));
    SERVICE_STATUS st = velt::scm::ReadServiceStatus(kName);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwWin32ExitCode, ERROR_FILENAME_EXCED_RANGE);
}

TEST(Dispatcher, AFailedWaitForControlsStopsTheServiceInsteadOfLeavingItRunning)
{
    velt::testing::TempEnv env;
    Outcome out = RunService(env, "poll");
    ASSERT_TRUE(out.ended) << "the service runs on beyond any control";
    EXPECT_TRUE(out.ran);
    EXPECT_EQ(out.result, Failed(Win32ErrorFromErrno(EINVAL)));
    EXPECT_EQ(velt::scm::ReadServiceStatus(kName).dwCurrentState, SERVICE_STOPPED);
}
