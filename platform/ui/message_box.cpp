// message_box.cpp - the message-box service and the scripted responder.
#include "platform/ui/message_box.h"

#include "platform/ui/dialog.h"

#include <cstdio>

namespace {

// The process-wide message-box service. While it is empty, UiMessageBox gives the headless answer
// from UiFirstButton.
std::shared_ptr<IMessageBoxService> g_service;

}  // namespace

void UiSetMessageBoxService(std::shared_ptr<IMessageBoxService> service) { g_service = std::move(service); }

int UiFirstButton(UINT type)
{
    // Only the bits in MB_TYPEMASK pick the button set, so other flags combined into type don't
    // change the answer. MB_OK and unknown sets fall to the default IDOK.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    case MB_CANCELTRYCONTINUE: return IDCANCEL;
    default: return IDOK;
    }
}

int UiMessageBox(CDialog *owner, const std::string &text, const std::string &caption, UINT type)
{
    // The owner takes no input while the box is up.
    BOOL ownerWasEnabled = owner && owner->IsCreated() && owner->IsWindowEnabled();
    if (ownerWasEnabled)
        owner->EnableWindow(FALSE);
    int answer;
    // The local copy keeps the service alive for the whole Show call, even if it is replaced
    // meanwhile.
    if (std::shared_ptr<IMessageBoxService> service = g_service) {
        answer = service->Show(owner, text, caption, type);
    } else {
        answer = UiFirstButton(type);
        std::fprintf(stderr, "message box (answered %d): %s\n", answer, text.c_str());
    }
    // The box may have outlived the owner's window, so the owner is re-enabled only if it is still
    // created.
    if (ownerWasEnabled && owner->IsCreated())
        owner->EnableWindow(TRUE);
    return answer;
}

CScriptedMessageBoxes &CScriptedMessageBoxes::Expect(const std::string &textPart, int answer)
{
    steps_.push_back(Step{textPart, answer});
    return *this;
}

int CScriptedMessageBoxes::Show(CDialog *, const std::string &text, const std::string &caption, UINT type)
{
    shown_.push_back(Shown{text, caption, type});
    // Only the text is matched, as a substring; the caption and type are not checked. A box that
    // fails to match does not consume the step, so that step still waits for the next box.
    if (steps_.empty() || text.find(steps_.front().textPart) == std::string::npos) {
        // Unexpected texts are joined with newlines, with no leading newline before the first one.
        unexpected_ += (unexpected_.empty() ? "" : "\n") + text;
        return IDCANCEL;
    }
    int answer = steps_.front().answer;
    steps_.pop_front();
    return answer;
}
