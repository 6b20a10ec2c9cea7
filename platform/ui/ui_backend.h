// ui_backend.h - what shows the control model: none (headless) or FLTK.
//
// The model calls the backend after every change of a dialog or control;
// the backend keeps one view ("peer") per shown dialog and control and
// feeds user input back through CControl::User* and the dialog's User*
// operations. The headless backend keeps no views: tests drive the model
// directly. Wait is the loop's idle wait: it returns like
// MsgWaitForMultipleObjects (an object's index, count for a window message
// or backend input, WAIT_TIMEOUT), and the loop then runs what is due.
//
// The backend is chosen once per process (UiSetBackend) before any dialog
// is shown; every call on the UI thread.
#pragma once

#include "platform/kernel/handle.h"

#include <memory>

class CControl;
class CDialog;

class IUiBackend {
public:
    virtual ~IUiBackend() = default;
    // DialogShown - the dialog became visible (its controls with it); the
    // first call makes its views.
    virtual void DialogShown(CDialog &dialog) = 0;
    // DialogHidden - hidden, views kept.
    virtual void DialogHidden(CDialog &dialog) = 0;
    // DialogDestroyed - the dialog's window ends: its views go.
    virtual void DialogDestroyed(CDialog &dialog) = 0;
    // DialogChanged - title or enabled state.
    virtual void DialogChanged(CDialog &dialog) = 0;
    // BringToFront - raise the dialog above other windows and activate it.
    virtual void BringToFront(CDialog &dialog) = 0;
    // ControlCreated / ControlDestroyed - a control made or ended at run
    // time on a shown dialog.
    virtual void ControlCreated(CControl &control) = 0;
    virtual void ControlDestroyed(CControl &control) = 0;
    // ControlChanged - redraw the control from its state.
    virtual void ControlChanged(CControl &control) = 0;
    // Wait - wait for an object, a window message or user input.
    virtual DWORD Wait(DWORD count, const HANDLE *handles, DWORD ms) = 0;
};

// UiBackend - the process's backend (headless until one is set).
IUiBackend &UiBackend();
// UiSetBackend - replace the backend (null: headless again).
void UiSetBackend(std::unique_ptr<IUiBackend> backend);

// CHeadlessBackend - no views; counts the raises for tests.
class CHeadlessBackend : public IUiBackend {
public:
    void DialogShown(CDialog &) override {}
    void DialogHidden(CDialog &) override {}
    void DialogDestroyed(CDialog &) override {}
    void DialogChanged(CDialog &) override {}
    void BringToFront(CDialog &) override { ++raises; }
    void ControlCreated(CControl &) override {}
    void ControlDestroyed(CControl &) override {}
    void ControlChanged(CControl &) override {}
    DWORD Wait(DWORD count, const HANDLE *handles, DWORD ms) override;

    int raises = 0;
};
