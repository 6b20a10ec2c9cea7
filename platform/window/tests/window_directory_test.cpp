// Tests of the window directory: windows found by title from other processes.
#include "platform/window/window_directory.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>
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

TEST(WindowDirectory, AWindowPublishedWhileAnotherProcessScansStaysListed)
{
    // A reader removes files of dead processes; a file that had just been
    // made must never look like one.
    velt::testing::TempEnv env;
    constexpr int kChildren = 24;
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);

    /*
     * The children are forked while this process has one thread (a child
     * of a threaded process may find a lock held for ever, as under the
     * thread sanitizer); each publishes its window once told to go, while
     * the scanner runs.
     */
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            char start;
            if (read(go[0], &start, 1) != 1)
                _exit(1);
            std::u16string title = u"child " + std::u16string(1, static_cast<char16_t>(u'A' + i));
            HWND w = CreateWindowW(u"cls", title.c_str(), 0, nullptr, nullptr, nullptr);
            char ok = PublishTopLevelWindow(w) ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        children.push_back(pid);
    }
    std::atomic<bool> stop{false};
    std::thread scanner([&] {
        while (!stop)
            FindWindowInAnyProcess("no such window", nullptr, nullptr);
    });
    ASSERT_EQ(write(go[1], std::string(kChildren, 'g').data(), kChildren), kChildren);
    for (int i = 0; i < kChildren; ++i) {
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, '1');
    }
    stop = true;
    scanner.join();
    for (int i = 0; i < kChildren; ++i) {
        std::string title = std::string("child ") + static_cast<char>('A' + i);
        EXPECT_TRUE(FindWindowInAnyProcess(title.c_str(), nullptr, nullptr)) << title;
    }
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(ready[0]);
    close(ready[1]);
    close(go[0]);
    close(go[1]);
}
