// fltk_message_box.cpp - message boxes in FLTK windows.
#include "platform/ui/fltk/fltk_message_box.h"

#include "platform/ui/ui_constants.h"
#include "platform/ui/ui_loop.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <vector>

namespace {

// Each button has the number Show returns when it is pressed and the label drawn on it.
struct ButtonSpec {
    int id;
    const char *label;
};

// The type's MB_TYPEMASK bits choose the buttons, left to right; MB_OK and any type not listed get
// a single OK.
std::vector<ButtonSpec> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
    default: return {{IDOK, "OK"}};
    }
}

// The letter is drawn in a round box, red for errors and yellow otherwise. A type with no icon
// gets no box, but the text still starts at x=60.
const char *IconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "X";
    case MB_ICONQUESTION: return "?";
    case MB_ICONEXCLAMATION: return "!";
    case MB_ICONINFORMATION: return "i";
    default: return nullptr;
    }
}

// The value is 0 while the box is up, the button's number once one is pressed, and -1 when the
// close box is used.
struct Answer {
    int value = 0;
};

}  // namespace

int CFltkMessageBoxes::Show(CDialog *, const std::string &text, const std::string &caption, UINT type)
{
    std::vector<ButtonSpec> buttons = ButtonsOf(type);
    fl_font(FL_HELVETICA, 12);
    int textW = 0, textH = 0;
    // textW is set to 360 before the call as the wrap width; fl_measure then writes the wrapped
    // text's size into textW and textH.
    fl_measure(text.c_str(), textW = 360, textH, 0);
    // The box is wide enough for both the buttons and the icon, text and margins. For example,
    // with three buttons and 200-pixel text: max(290, 280) = 290.
    int width = std::max<int>(static_cast<int>(buttons.size()) * 90 + 20, 60 + textW + 20);
    int height = std::max(textH, 32) + 70;

    Fl_Group::current(nullptr);
    Fl_Double_Window window(width, height);
    window.copy_label(caption.empty() ? "Message" : caption.c_str());
    Answer answer;
    if (const char *icon = IconOf(type)) {
        auto *box = new Fl_Box(FL_OVAL_BOX, 14, 14, 32, 32, icon);
        box->labelfont(FL_HELVETICA_BOLD);
        box->labelsize(18);
        box->color((type & MB_ICONMASK) == MB_ICONERROR ? FL_RED : FL_YELLOW);
    }
    auto *message = new Fl_Box(60, 14, textW, std::max(textH, 32));
    message->copy_label(text.c_str());
    message->labelsize(12);
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    // The buttons are right-aligned, each 82 wide on a 90 pitch. With width 290 and three buttons
    // they sit at x 15, 105 and 195.
    int x = width - static_cast<int>(buttons.size()) * 90 - 5;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // The first button is a return button, so Enter presses it.
        Fl_Button *b = i == 0 ? new Fl_Return_Button(x, height - 40, 82, 26) : new Fl_Button(x, height - 40, 82, 26);
        b->copy_label(buttons[i].label);
        b->labelsize(12);
        b->user_data(&answer);
        b->argument(buttons[i].id);
        // The callback finds Answer through the parent window's user_data, which is set just
        // below.
        b->callback([](Fl_Widget *w, long id) { static_cast<Answer *>(w->parent()->user_data())->value = static_cast<int>(id); },
                    static_cast<long>(buttons[i].id));
        x += 90;
    }
    window.end();
    window.user_data(&answer);
    int closeAnswer = (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
    window.callback([](Fl_Widget *w, void *) { static_cast<Answer *>(w->user_data())->value = -1; });
    window.set_modal();
    window.show();
    // The loop keeps turning until a button or the close box sets a nonzero value.
    UiRunUntil([&] { return answer.value != 0; });
    window.hide();
    return answer.value == -1 ? closeAnswer : answer.value;
}
