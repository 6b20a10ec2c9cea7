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

std::string Read(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// StartDemo - the demo script in a session of its own (so the test can
// signal its process group as a terminal would); its output in `log`; with
// `arg`, the script runs `zqmta arg` alone.
pid_t StartDemo(const fs::path &demo, const fs::path &log, const char *arg = nullptr)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        setenv("VELT_DEMO_DIR", demo.c_str(), 1);
        setenv("VELT_BUILD_DIR", VELT_BUILD_DIR, 1);
        const std::string script = std::string(VELT_SOURCE_DIR) + "/scripts/demo.sh";
        execl("/bin/bash", "bash", script.c_str(), arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// ProcessesOfSession - the processes (other than zombies) whose session is `sid`.
std::vector<std::string> ProcessesOfSession(pid_t sid)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = Read(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, ppid, pgrp, session.
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
            session == sid && state != 'Z')
            found.push_back(stat.substr(0, close + 1));
    }
    return found;
}

// DemoRun - the whole demo started on `demo`, its output in `log`; a test
// that fails before it ended the demo leaves none running behind it.
class DemoRun {
public:
    DemoRun(const fs::path &demo, const fs::path &log) : pid_(StartDemo(demo, log)), log_(log) {}
    ~DemoRun()
    {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    DemoRun(const DemoRun &) = delete;
    DemoRun &operator=(const DemoRun &) = delete;

    // pid - the script's process, which leads the demo's session.
    pid_t pid() const { return pid_; }
    // WaitRunning - wait until the script says that all of it runs.
    bool WaitRunning() const
    {
        return pid_ > 0 && WaitFor([&] { return Read(log_).find("Ctrl-C stops them all.") != std::string::npos; });
    }

    // End - send `signal` to the demo's whole process group, as a terminal
    // does, and wait for the script: its exit status, -1 when it did not
    // exit by itself.
    int End(int signal)
    {
        if (kill(-pid_, signal) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
    fs::path log_;
    bool reaped_ = false;
};

// Leftovers - the processes of the demo's session still there, one a line.
std::string Leftovers(pid_t sid)
{
    std::string left;
    for (const std::string &p : ProcessesOfSession(sid))
        left += p + "\n";
    return left;
}

// MailHolding - the sink's message that holds `text`, with its envelope.
std::string MailHolding(const fs::path &mail, const std::string &text)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(mail, ec))
        if (e.path().extension() == ".eml") {
            const std::string data = Read(e.path());
            if (data.find(text) != std::string::npos)
                return Read(fs::path(e.path()).replace_extension(".env")) + data;
        }
    return "";
}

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
