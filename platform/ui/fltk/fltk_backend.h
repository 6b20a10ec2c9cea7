// fltk_backend.h - the control model shown in FLTK windows.
//
// UiStartFltk opens the X display of $DISPLAY and makes FLTK the UI
// backend (ui_backend.h) and the message-box service (message_box.h): every
// top-level dialog becomes a window, a page a group in its sheet's window,
// and each control a widget that shows the control's state and passes the
// user's clicks and keys back to it. UiStopFltk closes every window, puts
// the headless backend back and closes the display. All on the UI thread.
#pragma once

#include <string>

class CDialog;

// UiStartFltk - false when no display can be opened (nothing changes).
bool UiStartFltk();
void UiStopFltk();
// UiFltkActive - FLTK is the backend.
bool UiFltkActive();

// UiNativeWindow - the X window of a shown top-level dialog (0: none).
unsigned long UiNativeWindow(CDialog &dialog);

// UiSaveSnapshot - the shown top-level dialog's window as a PNG file, read
// back from the X server after drawing; false when the dialog has no
// window or the file cannot be written.
bool UiSaveSnapshot(CDialog &dialog, const std::string &pngPath);
