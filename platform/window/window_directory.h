// window_directory.h - top-level windows that other processes can find.
//
// A process publishes its top-level windows in the window directory under
// the machine root: the file "windows/<process id>" lists, one a line, the
// window's id, whether it is enabled, its class name and its title (UTF-8,
// tab-separated). The process holds a lock on its file while it lives, so a
// file left by a process that died (even by SIGKILL) is recognised and
// ignored (and removed by the next reader). Every process, the publisher
// included, can then look a window up by title and class.
#pragma once

#include "platform/window/window.h"

// PublishTopLevelWindow - list (or refresh: title, class, enabled) a
// top-level window of this process. FALSE for a window that is not a
// top-level window of this process, or when the directory cannot be written.
BOOL PublishTopLevelWindow(HWND hwnd);

// WithdrawTopLevelWindow - take the window out of the directory (also fine
// after it was destroyed).
void WithdrawTopLevelWindow(HWND hwnd);

// FindWindowInAnyProcess - is an enabled, published top-level window of any
// live process there whose title and class begin with the given texts
// (ASCII case-insensitive; null matches any; both null finds nothing)?
// The owner's process id goes to *processId when given.
BOOL FindWindowInAnyProcess(LPCSTR titlePrefix, LPCSTR classPrefix, DWORD *processId);
