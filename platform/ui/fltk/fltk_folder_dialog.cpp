// fltk_folder_dialog.cpp - the folder chooser in an FLTK window.
#include "platform/ui/fltk/fltk_folder_dialog.h"

#include "platform/ui/ui_loop.h"

#include <FL/Fl_File_Chooser.H>

std::optional<std::string> CFltkFolderDialogs::Browse(CDialog *, const std::string &title, const std::string &start)
{
    // The current group is reset so the chooser's window is made top-level, not added to a group
    // being built. An empty start begins in the current folder.
    Fl_Group::current(nullptr);
    Fl_File_Chooser chooser(start.empty() ? "." : start.c_str(), nullptr, Fl_File_Chooser::DIRECTORY,
                            title.empty() ? "Folder" : title.c_str());
    chooser.preview(0);
    chooser.show();
    UiRunUntil([&] { return !chooser.shown(); });
    // count() is 0 after Cancel or the close box, and an empty value also gives no folder.
    const char *chosen = chooser.count() > 0 ? chooser.value() : nullptr;
    if (!chosen || !*chosen)
        return std::nullopt;
    return std::string(chosen);
}
