// fltk_message_box.h - message boxes in FLTK windows (internal to the FLTK
// backend): the text, an icon letter and the buttons of the box's type;
// the pressed button's number is the answer, the close box answers Cancel
// (OK for a box with only OK). The loop keeps turning while the box is up.
#pragma once

#include "platform/ui/message_box.h"

class CFltkMessageBoxes : public IMessageBoxService {
public:
    int Show(CDialog *owner, const std::string &text, const std::string &caption, UINT type) override;
};
