// folder_dialog.h - the folder chooser through an injectable service, as
// message_box.h does for message boxes.
//
// Page code asks UiBrowseForFolder for a folder of the file system; the
// process's service answers: the FLTK backend shows a real chooser, tests
// install a CScriptedFolderDialogs. Without a service the answer is
// "cancelled" (logged to standard error). The owner takes no input while
// the chooser is up. UI thread only.
#pragma once

#include "platform/core/wintypes.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDialog;

class IFolderDialogService {
public:
    virtual ~IFolderDialogService() = default;
    // Browse - the chosen folder, or nothing when the user cancelled.
    // `start` is the folder shown first ("" or missing: the current one).
    virtual std::optional<std::string> Browse(CDialog *owner, const std::string &title,
                                              const std::string &start) = 0;
};

// UiSetFolderDialogService - the process's service (null: always cancelled).
void UiSetFolderDialogService(std::shared_ptr<IFolderDialogService> service);
// UiBrowseForFolder - ask the service; owner (may be null) is disabled meanwhile.
std::optional<std::string> UiBrowseForFolder(CDialog *owner, const std::string &title, const std::string &start);

// CScriptedFolderDialogs - answers in order from a script (a path, or
// nothing for Cancel); a chooser after the script ran out is cancelled.
// Keeps the title and start folder of every chooser asked.
class CScriptedFolderDialogs : public IFolderDialogService {
public:
    struct Asked {
        std::string title;
        std::string start;
    };
    CScriptedFolderDialogs &Answer(std::optional<std::string> path);
    std::optional<std::string> Browse(CDialog *owner, const std::string &title, const std::string &start) override;
    const std::vector<Asked> &AskedFor() const { return asked_; }
    bool Done() const { return answers_.empty(); }

private:
    std::deque<std::optional<std::string>> answers_;
    std::vector<Asked> asked_;
};
