// message_box.h - message boxes through an injectable service.
//
// Page code asks through UiMessageBox (or CDialog::MessageBox) and gets the
// number of the pressed button (IDOK, IDYES, ...). The process's service
// answers: the FLTK backend shows a real box; tests install a
// CScriptedMessageBoxes that answers from a script and records every text.
// Without a service the headless answer is the box's first button (IDOK,
// IDYES, IDABORT, IDRETRY or IDCANCEL), logged to standard error.
#pragma once

#include "platform/core/wintypes.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

class CDialog;

class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    // Show - the pressed button's number. owner may be null.
    virtual int Show(CDialog *owner, const std::string &text, const std::string &caption, UINT type) = 0;
};

// UiSetMessageBoxService - the process's service (null: the headless answer).
void UiSetMessageBoxService(std::shared_ptr<IMessageBoxService> service);
// UiMessageBox - ask the service; owner (may be null) is disabled meanwhile.
int UiMessageBox(CDialog *owner, const std::string &text, const std::string &caption, UINT type);
// UiFirstButton - the first button of a type's button set.
int UiFirstButton(UINT type);

// CScriptedMessageBoxes - answers boxes in order from a script. Each step
// names a text the box must contain and the answer; a box that does not
// match its step, or comes after the script ran out, is recorded as
// unexpected and answered with IDCANCEL.
class CScriptedMessageBoxes : public IMessageBoxService {
public:
    struct Shown {
        std::string text;
        std::string caption;
        UINT type;
    };

    // Expect - the next box must contain `textPart` and is answered `answer`.
    CScriptedMessageBoxes &Expect(const std::string &textPart, int answer);
    int Show(CDialog *owner, const std::string &text, const std::string &caption, UINT type) override;

    const std::vector<Shown> &Boxes() const { return shown_; }
    // Unexpected - the boxes that matched no step ("" when none).
    const std::string &Unexpected() const { return unexpected_; }
    // Done - every step was used and no box was unexpected.
    bool Done() const { return steps_.empty() && unexpected_.empty(); }

private:
    struct Step {
        std::string textPart;
        int answer;
    };
    std::deque<Step> steps_;
    std::vector<Shown> shown_;
    std::string unexpected_;
};
