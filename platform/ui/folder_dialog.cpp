// folder_dialog.cpp - the folder chooser service and its scripted stand-in.
#include "platform/ui/folder_dialog.h"

#include "platform/ui/dialog.h"

#include <cstdio>

namespace {

// The process-wide chooser service. While it is empty, every chooser is answered as cancelled.
std::shared_ptr<IFolderDialogService> g_service;

}  // namespace

void UiSetFolderDialogService(std::shared_ptr<IFolderDialogService> service) { g_service = std::move(service); }

std::optional<std::string> UiBrowseForFolder(CDialog *owner, const std::string &title, const std::string &start)
{
    // Only an owner that is created and currently enabled gets disabled, so an owner that was
    // already disabled stays disabled afterwards.
    BOOL ownerWasEnabled = owner && owner->IsCreated() && owner->IsWindowEnabled();
    if (ownerWasEnabled)
        owner->EnableWindow(FALSE);
    std::optional<std::string> chosen;
    // The local copy of the shared pointer keeps the service alive through Browse, even if the
    // service is replaced meanwhile.
    if (std::shared_ptr<IFolderDialogService> service = g_service)
        chosen = service->Browse(owner, title, start);
    else
        std::fprintf(stderr, "folder chooser (cancelled, no display): %s\n", title.c_str());
    // The owner may have lost its window while the chooser was up, so it is re-enabled only if it
    // is still created.
    if (ownerWasEnabled && owner->IsCreated())
        owner->EnableWindow(TRUE);
    return chosen;
}

CScriptedFolderDialogs &CScriptedFolderDialogs::Answer(std::optional<std::string> path)
{
    answers_.push_back(std::move(path));
    return *this;
}

std::optional<std::string> CScriptedFolderDialogs::Browse(CDialog *, const std::string &title,
                                                          const std::string &start)
{
    // The request is recorded before it is answered, so cancelled choosers appear in AskedFor too.
    asked_.push_back(Asked{title, start});
    if (answers_.empty())
        return std::nullopt;
    std::optional<std::string> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}
