// fltk_backend.cpp - dialogs as FLTK windows and groups, and the loop's
// wait in FLTK.
#include "platform/ui/fltk/fltk_backend.h"

#include "platform/ui/dialog.h"
#include "platform/ui/fltk/fltk_folder_dialog.h"
#include "platform/ui/fltk/fltk_message_box.h"
#include "platform/ui/fltk/fltk_views.h"
#include "platform/ui/message_box.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/ui_backend.h"
#include "platform/window/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include <algorithm>

namespace {

bool g_active = false;

// SheetWindow - a top-level dialog's window: the close box cancels, F1
// asks a sheet for help.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(CDialog &dialog, int w, int h) : Fl_Double_Window(w, h), dialog_(dialog)
    {
        callback([](Fl_Widget *, void *d) { static_cast<CDialog *>(d)->UserClose(); }, &dialog_);
    }
    int handle(int event) override
    {
        if (event == FL_SHORTCUT && Fl::event_key() == FL_F + 1) {
            if (auto *sheet = dynamic_cast<CPropertySheet *>(&dialog_)) {
                sheet->PressButton(PSBTN_HELP);
                return 1;
            }
        }
        return Fl_Double_Window::handle(event);
    }

private:
    CDialog &dialog_;
};

class FltkBackend : public IUiBackend {
public:
    void DialogShown(CDialog &dialog) override
    {
        DialogView *view = Build(dialog);
        if (!view)
            return;
        view->container->show();
        if (!view->topLevel)
            view->container->redraw();
    }
    void DialogHidden(CDialog &dialog) override
    {
        if (DialogView *view = ViewOf(dialog))
            view->container->hide();
    }
    void DialogDestroyed(CDialog &dialog) override
    {
        DialogView *view = ViewOf(dialog);
        if (!view)
            return;
        for (CControl *c : dialog.Controls())
            if (c->peer) {
                static_cast<Fl_Widget *>(c->peer)->user_data(nullptr);
                c->peer = nullptr;
            }
        Fl_Group *container = view->container;
        container->hide();
        if (Fl_Group *parent = container->parent())
            parent->remove(container);
        Fl::delete_widget(container);
        delete view;
        dialog.peer = nullptr;
    }
    void DialogChanged(CDialog &dialog) override
    {
        DialogView *view = ViewOf(dialog);
        if (!view)
            return;
        if (view->topLevel) {
            auto *window = static_cast<Fl_Window *>(view->container);
            window->copy_label(dialog.GetWindowText().c_str());
            RECT r = dialog.GetWindowRect();
            if (r.left || r.top)
                window->position(r.left, r.top);
        }
        if (dialog.IsWindowEnabled())
            view->container->activate();
        else
            view->container->deactivate();
    }
    void BringToFront(CDialog &dialog) override
    {
        DialogView *view = ViewOf(dialog);
        if (view && view->topLevel)
            static_cast<Fl_Window *>(view->container)->show();  // raises and activates a shown window
    }
    void ControlCreated(CControl &control) override { MakeControlView(control); }
    void ControlDestroyed(CControl &control) override { DropControlView(control); }
    void ControlChanged(CControl &control) override { SyncControlView(control); }

    /*
     * Wait - FLTK waits for X events; the window layer's queue and the
     * objects are looked at between short slices of that wait, so a message
     * from another process is served within one slice.
     */
    DWORD Wait(DWORD count, const HANDLE *handles, DWORD ms) override
    {
        DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, 0, QS_ALLINPUT);
        if (r != WAIT_TIMEOUT)
            return r;
        if (ms == 0)
            return WAIT_TIMEOUT;
        Fl::wait(std::min<DWORD>(ms, kSliceMs) / 1000.0);
        return count;  // something may have happened: the loop looks again
    }

private:
    static constexpr DWORD kSliceMs = 20;

    // Build - the view of a dialog and its controls (a page's parent first).
    DialogView *Build(CDialog &dialog)
    {
        if (DialogView *view = ViewOf(dialog))
            return view;
        auto *view = new DialogView;
        RECT r = dialog.GetWindowRect();
        Fl_Group::current(nullptr);
        if (dialog.IsChild()) {
            DialogView *parent = dialog.GetParent() ? Build(*dialog.GetParent()) : nullptr;
            if (!parent) {
                delete view;
                return nullptr;
            }
            view->dx = parent->dx + r.left;
            view->dy = parent->dy + r.top;
            view->container = new Fl_Group(view->dx, view->dy, r.Width(), r.Height());
            view->container->end();
            parent->container->add(view->container);
        } else {
            auto *window = new DialogWindow(dialog, std::max(1L, static_cast<long>(r.Width())),
                                            std::max(1L, static_cast<long>(r.Height())));
            window->end();
            window->copy_label(dialog.GetWindowText().c_str());
            if (r.left || r.top)
                window->position(r.left, r.top);
            view->container = window;
            view->topLevel = true;
        }
        dialog.peer = view;
        for (CControl *c : dialog.Controls())
            MakeControlView(*c);
        return view;
    }
};

}  // namespace

DialogView *ViewOf(const CDialog &dialog) { return static_cast<DialogView *>(dialog.peer); }

bool UiStartFltk()
{
    if (g_active)
        return true;
    // FLTK ends the process when it cannot open the display itself: open it
    // here and hand it over.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    fl_open_display(display);
    Fl::scheme("gtk+");
    Fl::visual(FL_DOUBLE | FL_INDEX);
    UiSetBackend(std::make_unique<FltkBackend>());
    UiSetMessageBoxService(std::make_shared<CFltkMessageBoxes>());
    UiSetFolderDialogService(std::make_shared<CFltkFolderDialogs>());
    g_active = true;
    return true;
}

void UiStopFltk()
{
    if (!g_active)
        return;
    UiSetMessageBoxService(nullptr);
    UiSetFolderDialogService(nullptr);
    UiSetBackend(nullptr);
    // Windows deleted late go now.
    Fl::check();
    g_active = false;
}

bool UiFltkActive() { return g_active; }

unsigned long UiNativeWindow(CDialog &dialog)
{
    DialogView *view = ViewOf(dialog);
    if (!view || !view->topLevel || !static_cast<Fl_Window *>(view->container)->shown())
        return 0;
    return static_cast<unsigned long>(fl_xid(static_cast<Fl_Window *>(view->container)));
}

/*
 * The font configuration library that FLTK draws text with keeps its caches
 * until the process ends. Sanitizer builds check for leaks at exit: this
 * tells their checker so (the function is only looked up by it).
 */
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libX11.so\nleak:libXft.so\n";
}
