// Tests of the window directory: windows found by title from other processes.
#include "platform/window/window_directory.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// FoundInChild - FindWindowInAnyProcess asked by a forked process.
bool FoundInChild(const char *title, const char *cls)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(FindWindowInAnyProcess(title, cls, nullptr) ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(WindowDirectory, OtherProcessesFindPublishedEnabledWindowsByPrefix)
{
    velt::testing::TempEnv env;
    HWND w = CreateWindowW(u"#32770", u"Quorvel for Networks/SMTP MTA", 0, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(FoundInChild("Quorvel for Networks", nullptr));  // not published yet
    ASSERT_TRUE(PublishTopLevelWindow(w));
    struct Case {
        const char *title;
        const char *cls;
        bool found;
    } cases[] = {
        {"Quorvel for Networks/SMTP MTA", nullptr, true},
        {"quorvel for networks", nullptr, true},
        {nullptr, "#327", true},
        {"Quorvel", "#32770", true},
        {"Quorvel", "other", false},
        {"SMTP MTA", nullptr, false},
        {nullptr, nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FoundInChild(c.title, c.cls), c.found) << (c.title ? c.title : "-") << "/" << (c.cls ? c.cls : "-");
    DWORD pid = 0;
    EXPECT_TRUE(FindWindowInAnyProcess("Quorvel", nullptr, &pid));
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

    EnableWindow(w, FALSE);
    PublishTopLevelWindow(w);
    EXPECT_FALSE(FoundInChild("Quorvel", nullptr));  // disabled windows do not count
    EnableWindow(w, TRUE);
    PublishTopLevelWindow(w);
    WithdrawTopLevelWindow(w);
    EXPECT_FALSE(FoundInChild("Quorvel", nullptr));
    DestroyWindow(w);
}

TEST(WindowDirectory, WindowsOfAKilledProcessAreNotFound)
{
    velt::testing::TempEnv env;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        HWND w = CreateWindowW(u"cls", u"Owned by a child", 0, nullptr, nullptr, nullptr);
        char ok = PublishTopLevelWindow(w) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_TRUE(FindWindowInAnyProcess("Owned by", nullptr, nullptr));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(FindWindowInAnyProcess("Owned by", nullptr, nullptr));
}
