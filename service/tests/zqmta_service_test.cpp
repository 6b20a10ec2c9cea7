// Tests of the program zqmta as a service of our control manager: the
// verbs run as real processes, the service runs detached.
#include "service/tests/app_fixture.h"

#include "platform/registry/registry.h"
#include "platform/scm/service_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>
#include <vector>

namespace {

using velt::testing::AppEnv;
using velt::testing::WaitFor;

const char *kService = "zqmta";

// RunVerb - run zqmta with the arguments to its end; its exit status.
int RunVerb(std::vector<std::string> args) { return velt::testing::Zqmta(std::move(args)).Wait(); }

// StateTrail - the distinct states the service reports while it runs,
// in order, sampled by a thread. The last sample is always taken after
// Stop() was called, so the trail ends in the state the service had then,
// however long a loaded machine kept the thread from running.
class StateTrail {
public:
    StateTrail()
    {
        thread_ = std::thread([this] {
            for (;;) {
                bool last = stop_;
                DWORD state = velt::scm::ReadServiceStatus(kService).dwCurrentState;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (states_.empty() || states_.back() != state)
                        states_.push_back(state);
                }
                if (last)
                    break;
                Sleep(1);
            }
        });
    }
    ~StateTrail() { Stop(); }
    std::vector<DWORD> Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> guard(lock_);
        return states_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<DWORD> states_;
    std::thread thread_;
};

// Follows - the sampled `trail` goes through the states of `allowed` in
// their order and ends in its last one. A sample can miss a state that
// lasts a moment on a loaded machine, but never sees one out of order.
bool Follows(const std::vector<DWORD> &trail, const std::vector<DWORD> &allowed)
{
    size_t i = 0;
    for (DWORD s : trail) {
        while (i < allowed.size() && allowed[i] != s)
            ++i;
        if (i == allowed.size())
            return false;
    }
    return !trail.empty() && trail.back() == allowed.back();
}

std::string RegString(const char *value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zqmta", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "<no key>";
    char buf[1024];
    DWORD type = 0, size = sizeof buf - 1;
    std::string out;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS)
        out.assign(buf, strnlen(buf, size));
    RegCloseKey(key);
    return out;
}

DWORD RegDword(const char *value)
{
    HKEY key;
    DWORD out = 0xFFFFFFFF;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zqmta", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return out;
    DWORD type = 0, size = sizeof out;
    RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE *>(&out), &size);
    RegCloseKey(key);
    return out;
}

// AnyFileHolds - does any file under `root` contain `text`?
bool AnyFileHolds(const AppEnv &env, const std::filesystem::path &root, const std::string &text)
{
    for (auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && env.read(entry.path()).find(text) != std::string::npos)
            return true;
    return false;
}

pid_t ServicePid()
{
    pid_t pid = 0;
    velt::scm::ServiceProcessAlive(kService, &pid);
    return pid;
}

// ServiceEnv - AppEnv whose service process, when a failed test left it
// running, is killed before the folders go.
class ServiceEnv : public AppEnv {
public:
    ~ServiceEnv()
    {
        pid_t pid = 0;
        if (velt::scm::ServiceProcessAlive(kService, &pid) && pid > 0)
            kill(pid, SIGKILL);
    }
};

}  // namespace

TEST(ZqmtaService, InstallStartRestartStopRemoveThroughTheControlManager)
{
    ServiceEnv env;

    /*
     * Install: the service's command line runs this program with "-service";
     * the account gets ".\" and the password is stored nowhere.
     */
    ASSERT_EQ(RunVerb({"-install", "-account:alice", "-password:Pa55-w0rd-x"}), 0);
    std::string exe = std::filesystem::canonical(std::string(VELT_BUILD_DIR) + "/zqmta").string();
    EXPECT_EQ(RegString("ImagePath"), "\"" + exe + "\" -service");
    EXPECT_EQ(RegString("DisplayName"), "Velt Quorvel Message Transfer Agent");
    EXPECT_EQ(RegString("ObjectName"), ".\\alice");
    EXPECT_EQ(RegDword("Start"), 2u);
    EXPECT_EQ(RegDword("Type"), 0x110u);
    EXPECT_FALSE(AnyFileHolds(env, env.root(), "Pa55-w0rd-x"));

    /*
     * Start: start-pending, then running; the service writes the status file.
     */
    StateTrail startTrail;
    ASSERT_EQ(RunVerb({"-start"}), 0);
    EXPECT_EQ(velt::scm::ReadServiceStatus(kService).dwCurrentState, SERVICE_RUNNING);
    EXPECT_TRUE(Follows(startTrail.Stop(), {SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_RUNNING}));
    EXPECT_TRUE(WaitFor([&] { return env.exists("mtastat.txt"); }));
    pid_t first = ServicePid();
    ASSERT_GT(first, 0);

    /*
     * Restart: a new process runs the service.
     */
    StateTrail restartTrail;
    ASSERT_EQ(RunVerb({"-restart"}), 0);
    EXPECT_EQ(velt::scm::ReadServiceStatus(kService).dwCurrentState, SERVICE_RUNNING);
    EXPECT_TRUE(Follows(restartTrail.Stop(), {SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED,
                                              SERVICE_START_PENDING, SERVICE_RUNNING}));
    pid_t second = ServicePid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    /*
     * Stop: stop-pending, then stopped with codes 0; the status file is gone.
     */
    StateTrail stopTrail;
    ASSERT_EQ(RunVerb({"-stop"}), 0);
    SERVICE_STATUS st = velt::scm::ReadServiceStatus(kService);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_TRUE(Follows(stopTrail.Stop(), {SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_TRUE(WaitFor([&] { return !velt::scm::ServiceProcessAlive(kService); }));
    EXPECT_FALSE(env.exists("mtastat.txt"));

    // Remove: the service is gone from the table.
    ASSERT_EQ(RunVerb({"-remove"}), 0);
    EXPECT_EQ(RegString("ImagePath"), "<no key>");
}

TEST(ZqmtaService, TheRestartMarkerStartsTheServiceAgainInANewProcess)
{
    ServiceEnv env;
    ASSERT_EQ(RunVerb({"-install", "-manual", "-nointeract"}), 0);
    EXPECT_EQ(RegDword("Start"), 3u);
    EXPECT_EQ(RegDword("Type"), 0x10u);
    ASSERT_EQ(RunVerb({"-start"}), 0);
    pid_t first = ServicePid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(velt::testing::Started(env, 1));  // its start (which deletes a marker) is over

    env.touch("qlxmta.rst");
    EXPECT_TRUE(WaitFor([&] {
        pid_t now = ServicePid();
        return now != first && now > 0 &&
               velt::scm::ReadServiceStatus(kService).dwCurrentState == SERVICE_RUNNING;
    }, 60000));
    EXPECT_FALSE(env.exists("qlxmta.rst"));

    ASSERT_EQ(RunVerb({"-stop"}), 0);
    EXPECT_TRUE(WaitFor([&] { return !velt::scm::ServiceProcessAlive(kService); }));
    ASSERT_EQ(RunVerb({"-remove"}), 0);
}

// A service has no terminal: SIGHUP (and SIGINT) are no close signals of
// it. It keeps running on them and still stops cleanly on the stop control.
TEST(ZqmtaService, SighupAndSigintLeaveTheServiceRunning)
{
    ServiceEnv env;
    ASSERT_EQ(RunVerb({"-install", "-manual", "-nointeract"}), 0);
    ASSERT_EQ(RunVerb({"-start"}), 0);
    ASSERT_TRUE(velt::testing::Started(env, 1));
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);

    // A signal whose action ends the process dooms it before kill() returns:
    // none of its threads would run again to answer the stop below.
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    EXPECT_EQ(ServicePid(), pid);
    ASSERT_EQ(RunVerb({"-stop"}), 0);
    SERVICE_STATUS st = velt::scm::ReadServiceStatus(kService);
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    EXPECT_TRUE(WaitFor([&] { return !velt::scm::ServiceProcessAlive(kService); }));
    std::string log = env.serviceLog();
    EXPECT_NE(log.find("All threads stopped."), std::string::npos);
    EXPECT_EQ(velt::testing::CountOf(log, "OnFileExit _ in."), 1);
    ASSERT_EQ(RunVerb({"-remove"}), 0);
}

// Typed by hand, the verb is not served: zqmta says so and ends. Its one
// wait, for the end of the service body, follows a served run, which the
// status and the missing status file rule out.
TEST(ZqmtaService, TheServiceVerbTypedByHandEndsAtOnce)
{
    ServiceEnv env;
    EXPECT_EQ(RunVerb({"-service"}), 1);  // it says so: nothing was served
    EXPECT_FALSE(velt::scm::ServiceProcessAlive(kService));
    EXPECT_FALSE(env.exists("mtastat.txt"));
}
