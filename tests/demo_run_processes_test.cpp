// The first run as a newcomer meets it: scripts/demo.sh (what ./run.sh runs
// once the build is done) starts zqmta, faxsim and the SMTP sink on a
// private demo folder; each sample mail copied into SinkDrop ends as its
// result e-mail in the sink's folder; Ctrl-C (SIGINT to the whole process
// group, as a terminal sends it) stops them all and leaves no process behind,
// and so does closing the terminal (SIGHUP).
// A second demo on the same folders refuses, and `./run.sh ARGS` beside a
// running demo replaces the files it places instead of rewriting the
// libraries the running zqmta has loaded.
#include "platform/testing/temp_env.h"
#include "service/tests/app_fixture.h"
#include "tests/demo_rig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using velt::testing::WaitFor;

namespace {

using namespace demorig;

// A private demo folder and the file that takes the script's output.
class DemoRunProcesses : public ::testing::Test {
protected:
    velt::testing::TempEnv env;
    const fs::path demo = env.root() / "demo", log = env.root() / "demo.txt";
};

TEST_F(DemoRunProcesses, SampleMailsEndAsResultMailAndCtrlCStopsEverything)
{
    DemoRun run(demo, log);
    ASSERT_TRUE(run.WaitRunning()) << Read(log);
    const pid_t pid = run.pid();

    // Beside the running demo: a second demo refuses and names the first;
    // the MTA alone (here -help) places the demo's files anew (a new file,
    // not the loaded one rewritten). Nothing of the first demo ends.
    const std::vector<std::string> running = ProcessesOfSession(pid);
    const auto exitOf = [&](const char *arg, const fs::path &out) {
        const pid_t other = StartDemo(demo, out, arg);
        int status = -1;
        EXPECT_EQ(waitpid(other, &status, 0), other);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const fs::path library = demo / "program/zqgsmsrv.dll";
    struct stat before {};
    ASSERT_EQ(stat(library.c_str(), &before), 0);
    EXPECT_EQ(exitOf(nullptr, env.root() / "second.txt"), 1);
    EXPECT_NE(Read(env.root() / "second.txt").find("A demo already runs on " + demo.string() + " (process " +
                                                    std::to_string(pid) + "): stop it (Ctrl-C) first.\n"),
              std::string::npos)
        << Read(env.root() / "second.txt");
    EXPECT_EQ(exitOf("-help", env.root() / "help.txt"), 0) << Read(env.root() / "help.txt");
    struct stat after {};
    ASSERT_EQ(stat(library.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);   // the loaded one (still mapped) stays whole
    EXPECT_EQ(ProcessesOfSession(pid), running);

    const struct {
        const char *sample;
        const char *subject;
    } samples[] = {
        {"fax.eml", "Subject: Fax sent: Price list"},
        {"fax-fails.eml", "Subject: Fax failed: Meeting notes"},
        {"sms.eml", "Subject: SMS \"Lunch\" sent to 07700900123"},
    };
    for (const auto &s : samples) {
        const fs::path part = demo / "program/SinkDrop" / (std::string(s.sample) + ".part");
        fs::copy_file(fs::path(VELT_SOURCE_DIR) / "demo/samples" / s.sample, part);
        fs::rename(part, fs::path(part).replace_extension(".eml"));
    }
    for (const auto &s : samples) {
        std::string mail;
        EXPECT_TRUE(WaitFor([&] { return !(mail = MailHolding(demo / "mail", s.subject)).empty(); }))
            << s.sample << "\n" << Read(demo / "program/logs/zqmta.csv") << Read(demo / "faxsim.log");
        EXPECT_NE(mail.find("RCPT TO:<newcomer@example.com>"), std::string::npos) << mail;
    }
    EXPECT_NE(Read(demo / "faxsim.log").find("failed 5550199"), std::string::npos) << Read(demo / "faxsim.log");

    // Ctrl-C: the script stops its children and ends once they have ended.
    ASSERT_FALSE(ProcessesOfSession(pid).empty());
    EXPECT_EQ(run.End(SIGINT), 130);
    EXPECT_EQ(Leftovers(pid), "");
    EXPECT_NE(Read(demo / "program/logs/zqmta.csv").find("OnFileExit _ out."), std::string::npos);
}

// Closing the terminal the demo runs in sends SIGHUP to all of it: zqmta
// closes as on Ctrl-C (its shutdown routine runs), and the script stops the
// rest and ends.
TEST_F(DemoRunProcesses, ClosingTheTerminalStopsEverythingCleanly)
{
    DemoRun run(demo, log);
    ASSERT_TRUE(run.WaitRunning()) << Read(log);
    const pid_t pid = run.pid();

    EXPECT_EQ(run.End(SIGHUP), 129) << Read(log);
    EXPECT_EQ(Leftovers(pid), "");
    const std::string zqmtaLog = Read(demo / "program/logs/zqmta.csv");
    EXPECT_NE(zqmtaLog.find("All threads stopped."), std::string::npos) << zqmtaLog;
    EXPECT_NE(zqmtaLog.find("OnFileExit _ out."), std::string::npos) << zqmtaLog;
}

}  // namespace
