// fltk_views.h - the FLTK views of dialogs and controls (internal to the
// FLTK backend).
//
// A DialogView is the window of a top-level dialog, or the group of a page
// inside its sheet's window; dx, dy place the dialog's coordinates in the
// window. A control's view is one widget whose user_data is the control.
#pragma once

#include "platform/ui/ui_constants.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>

class CControl;
class CDialog;

struct DialogView {
    Fl_Group *container = nullptr;  // the window, or the page's group
    bool topLevel = false;
    int dx = 0;
    int dy = 0;
};

DialogView *ViewOf(const CDialog &dialog);

// MakeControlView - the widget of a control, added to its dialog's
// container and synchronised; null for a dialog without a view.
Fl_Widget *MakeControlView(CControl &control);
// SyncControlView - the widget shows the control's state again.
void SyncControlView(CControl &control);
// DropControlView - the widget goes (deleted after the current event).
void DropControlView(CControl &control);

// FlColor - a COLORREF as an FLTK colour.
Fl_Color FlColor(COLORREF colour);
