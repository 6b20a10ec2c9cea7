// Tests of registered messages broadcast to the windows of other processes.
#include "platform/window/window_directory.h"

#include "platform/testing/child_process.h"
#include "platform/testing/setup_receiver.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <string>

// BroadcastReceiver - publishes a window, then reports each registered
// message "Lintrel_msg_setupwindows" it gets until one has lParam 9.
VELT_CHILD_ROLE(BroadcastReceiver)
{
    // Register another name first, so this process numbers the message
    // differently from its sender.
    RegisterWindowMessageA("Some_other_message");
    return velt::testing::ReportSetupMessages();
}

TEST(WindowBroadcast, ARegisteredMessageReachesTheWindowsOfOtherProcessesByName)
{
    velt::testing::TempEnv env;
    velt::testing::ChildProcess first("BroadcastReceiver"), second("BroadcastReceiver");
    ASSERT_EQ(first.ReadLine(), "ready");
    ASSERT_EQ(second.ReadLine(), "ready");

    // The sender's own window gets it too.
    UINT setup = RegisterWindowMessageA("LINTREL_msg_setupwindows");
    HWND own = CreateWindowW(u"#32770", u"Sender", 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PublishTopLevelWindow(own));

    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, setup, 4, 1));
    EXPECT_EQ(first.ReadLine(), "4 1");
    EXPECT_EQ(second.ReadLine(), "4 1");
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, setup);
    EXPECT_EQ(msg.hwnd, own);

    PostMessageW(HWND_BROADCAST, setup, 0, 9);
    EXPECT_EQ(first.ReadLine(), "0 9");
    EXPECT_EQ(second.ReadLine(), "0 9");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    // Processes that ended are skipped.
    EXPECT_TRUE(PostMessageW(HWND_BROADCAST, setup, 2, 9));
    DestroyWindow(own);
}
