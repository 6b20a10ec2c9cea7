// setup_receiver.h - a window in a child process that reports the setup
// messages it receives, for tests of messages between processes.
//
// ReportSetupMessages publishes a top-level window, says "ready" to the
// parent, then says "<wParam> <lParam>" for every registered message
// "Lintrel_msg_setupwindows" it gets, until one has lParam 9 (result 0).
// Call it from a VELT_CHILD_ROLE.
#pragma once

#include "platform/testing/child_process.h"
#include "platform/window/window_directory.h"

#include <string>

namespace velt::testing {

inline int ReportSetupMessages()
{
    UINT setup = RegisterWindowMessageA("Lintrel_msg_setupwindows");
    HWND w = CreateWindowW(u"#32770", u"Configuration", 0, nullptr, nullptr, nullptr);
    if (!w || !PublishTopLevelWindow(w))
        return 1;
    ChildSay("ready");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != setup)
            continue;
        ChildSay(std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
        if (msg.lParam == 9)
            return 0;
    }
    return 2;
}

}  // namespace velt::testing
