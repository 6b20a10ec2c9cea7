// fltk_folder_dialog.h - the folder chooser in an FLTK window (internal to
// the FLTK backend): folders only, starting in the folder given; OK gives
// the folder chosen, Cancel or the close box nothing. The loop keeps
// turning while the chooser is up.
#pragma once

#include "platform/ui/folder_dialog.h"

class CFltkFolderDialogs : public IFolderDialogService {
public:
    std::optional<std::string> Browse(CDialog *owner, const std::string &title, const std::string &start) override;
};
