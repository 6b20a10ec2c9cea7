// broadcast.h - registered window messages broadcast between processes
// (internal to the window layer: the window modules and window_directory.cpp).
//
// PostMessage(HWND_BROADCAST, msg) with a registered message reaches the
// top-level windows of this process at once and is sent to every other
// live process that publishes top-level windows (window_directory.h) as one
// datagram on that process's socket "windows/<pid>.sock" under the machine
// root: the message's name, wParam and lParam. The receiving process maps
// the name to its own number and posts it to its own top-level windows.
// Delivery to other processes is best effort, as a post is: a process that
// ends meanwhile, or whose socket is full, misses the message.
#pragma once

#include "platform/window/window.h"

#include <string>

// RegisteredMessageName - the name a message number was registered under
// ("" for a number that was not registered). registered_messages.cpp.
std::u16string RegisteredMessageName(UINT msg);

// PostToOwnTopLevelWindows - post to every top-level window of this
// process, without sending anything to other processes. message_queue.cpp.
void PostToOwnTopLevelWindows(UINT msg, WPARAM wParam, LPARAM lParam);

// SendBroadcastToOtherProcesses - one datagram to every other live
// publishing process. window_directory.cpp.
void SendBroadcastToOtherProcesses(const std::u16string &name, WPARAM wParam, LPARAM lParam);
