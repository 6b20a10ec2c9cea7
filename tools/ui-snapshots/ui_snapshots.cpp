// ui_snapshots.cpp - ui-snapshots FOLDER: every configuration sheet of
// "setup:<part>" opened in a real window on $DISPLAY, each page shown in
// turn and saved as a PNG file in FOLDER ("<part>-<n>-<template>.png",
// n counting the pages from 1). The sheets use the resource library of the
// MTA's program folder and the machine's registry, as the MTA does; they
// load no configuration and are closed with Cancel, so nothing is saved.
#include "config_ui/sheet_config.h"
#include "platform/module/module.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/fltk/fltk_backend.h"
#include "service/resources.h"
#include "tools/tool_support.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const char kUsage[] =
    "usage: ui-snapshots FOLDER\n"
    "\n"
    "Opens the configuration sheet of every part (E2FG, other, arch, cover,\n"
    "pbcn, ocr) on the X display of $DISPLAY, shows each page and saves it as\n"
    "FOLDER/<part>-<n>-<template id>.png. The sheets load no configuration and\n"
    "are cancelled. Exit status: 0 every page saved, 1 a sheet or page could\n"
    "not be shown or saved, 2 bad command line, no display or no resource library.\n";

struct Part {
    const char *name;
    int sheet;
};
const Part kParts[] = {{"E2FG", 0}, {"other", 1}, {"arch", 2}, {"cover", 3}, {"pbcn", 4}, {"ocr", 5}};

// SnapshotSheet - every page of one sheet; the number of pages saved, or
// -1 on a failure.
int SnapshotSheet(const Part &part, const std::filesystem::path &folder)
{
    SheetConfigServices services;
    services.loadConfig = [](const char *, bool &) { return false; };
    CSheetConfig sheet(part.sheet, nullptr, services);
    if (!sheet.Create()) {
        std::fprintf(stderr, "ui-snapshots: the sheet of '%s' cannot be made\n", part.name);
        return -1;
    }
    int saved = 0;
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
        sheet.SetActivePage(i);
        std::string file = std::string(part.name) + "-" + std::to_string(i + 1) + "-" +
                           std::to_string(sheet.GetPage(i)->TemplateId()) + ".png";
        if (!UiSaveSnapshot(sheet, (folder / file).string())) {
            std::fprintf(stderr, "ui-snapshots: %s could not be saved\n", (folder / file).c_str());
            return -1;
        }
        std::printf("ui-snapshots: saved %s\n", (folder / file).c_str());
        ++saved;
    }
    sheet.PressButton(PSBTN_CANCEL);
    sheet.DestroyWindow();
    return saved;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && velt::tools::IsHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    velt::tools::UseMtaFolders();
    std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    HMODULE resources = LoadLibraryExA(kServiceResourceFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!resources) {
        std::fprintf(stderr, "ui-snapshots: the resource library %s cannot be loaded\n", kServiceResourceFile);
        return 2;
    }
    UiSetResourceModule(resources);
    if (!UiStartFltk()) {
        std::fprintf(stderr, "ui-snapshots: no X display could be opened (DISPLAY=%s)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    int total = 0;
    bool failed = false;
    for (const Part &part : kParts) {
        int saved = SnapshotSheet(part, folder);
        failed = failed || saved < 0;
        total += saved > 0 ? saved : 0;
    }
    UiStopFltk();
    std::printf("ui-snapshots: %d pages saved in %s%s\n", total, folder.c_str(), failed ? " (with failures)" : "");
    return failed ? 1 : 0;
}
