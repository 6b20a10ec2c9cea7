// ui_snapshots.cpp - ui-snapshots FOLDER: every configuration sheet of
// "setup:<part>" opened in a real window on $DISPLAY, each page shown in
// turn and saved as a PNG file in FOLDER ("<part>-<n>-<template>.png",
// n counting the pages from 1), then the dialogs that pages open
// ("<name>-<template>.png"). The sheets use the resource library of the
// MTA's program folder and the machine's registry and server database, as
// the MTA does; they load the machine's configuration, message boxes are
// answered with their first button without showing, and the sheets are
// closed with Cancel, so nothing is saved.
#include "config_ui/archive_store_dlg.h"
#include "config_ui/mapi_error_dlg.h"
#include "config_ui/progress_dlg.h"
#include "config_ui/public_contacts_ews_dlg.h"
#include "config_ui/public_contacts_list_dlg.h"
#include "config_ui/sheet_config.h"
#include "config_ui/waiting_dialog.h"
#include "platform/module/module.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/fltk/fltk_backend.h"
#include "platform/serverdb/veltdb.h"
#include "platform/ui/message_box.h"
#include "service/config/mta_config.h"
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
    "FOLDER/<part>-<n>-<template id>.png, then the dialogs the pages open as\n"
    "FOLDER/<name>-<template id>.png. The sheets load the machine's configuration\n"
    "and are cancelled. Exit status: 0 every page saved, 1 a sheet or page could\n"
    "not be shown or saved, 2 bad command line, no display or no resource library.\n";

struct Part {
    const char *name;
    int sheet;
};
const Part kParts[] = {{"E2FG", 0}, {"other", 1}, {"arch", 2}, {"cover", 3}, {"pbcn", 4}, {"ocr", 5}};

// SnapshotSheet - every page of one sheet; the number of pages saved, or
// -1 on a failure.
int SnapshotSheet(const Part &part, const std::filesystem::path &folder, CMtaConfig *config)
{
    SheetConfigServices services;
    services.loadConfig = [config](const char *server, bool &pop3) {
        if (!config || !config->Load(server))
            return false;
        pop3 = config->m_pop3Enable.load() != 0;
        return true;
    };
    services.config = [config] { return config; };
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

// SaveDialog - one shown dialog as FOLDER/<name>-<template>.png.
bool SaveDialog(CDialog &dialog, const char *name, const std::filesystem::path &folder)
{
    std::string file = std::string(name) + "-" + std::to_string(dialog.TemplateId()) + ".png";
    if (!UiSaveSnapshot(dialog, (folder / file).string())) {
        std::fprintf(stderr, "ui-snapshots: %s could not be saved\n", (folder / file).c_str());
        return false;
    }
    std::printf("ui-snapshots: saved %s\n", (folder / file).c_str());
    return true;
}

// SnapshotDialogs - the dialogs that pages open; the number saved, or -1.
int SnapshotDialogs(const std::filesystem::path &folder)
{
    int saved = 0;
    {
        CProgressDlg progress(108);
        if (!progress.Create(nullptr))
            return -1;
        progress.SetStatus(UiLoadString(57357));
        progress.SetPos(30);
        if (!SaveDialog(progress, "progress", folder))
            return -1;
        ++saved;
    }
    for (bool archiver : {false, true}) {
        ArchiveConnectionRecord record{"archive-host", "archivist", "secret", archiver ? "" : "faxarchive", "2", 1};
        CArchiveStoreDlg dialog(archiver, record, nullptr);
        if (!dialog.Create(nullptr) || !SaveDialog(dialog, archiver ? "archiver" : "archive-store", folder))
            return -1;
        dialog.DestroyWindow();
        ++saved;
    }
    {
        WaitingDialog waiting(nullptr);
        if (!waiting.Show(UiLoadString(57344)) || !SaveDialog(waiting, "waiting", folder))
            return -1;
        ++saved;
    }
    {
        // The public-contacts folder tree over the machine's public folders,
        // "Company" opened.
        CPublicContactsListDlg tree(PublicContactsSettingsBlock{}, nullptr);
        tree.m_chosen = {"Company\\Contacts"};
        if (!tree.Create(nullptr))
            return -1;
        if (HTREEITEM company = tree.FindItem("Company"))
            tree.m_tree.UserExpand(company, true);
        if (!SaveDialog(tree, "pbcn-folders", folder))
            return -1;
        tree.DestroyWindow();
        ++saved;
    }
    {
        CMapiErrorDlg error("ERROR: MAPIInitialize, hr=0x80004005", nullptr);
        if (!error.Create(nullptr) || !SaveDialog(error, "pbcn-error", folder))
            return -1;
        error.DestroyWindow();
        ++saved;
    }
    {
        PublicContactsSettingsBlock manual;
        manual.type = manual.mode = 1;
        manual.userName = "contacts";
        manual.server = "mail.example";
        CPublicContactsEWS_DLG ews(manual, nullptr);
        if (!ews.Create(nullptr) || !SaveDialog(ews, "pbcn-ews", folder))
            return -1;
        ews.DestroyWindow();
        ++saved;
    }
    return saved;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && velt::tools::IsHelp(argv[1])) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1])) {
        if (argc < 2)
            std::fputs("ui-snapshots: no folder given\n", stderr);
        else if (argc > 2)
            std::fputs("ui-snapshots: one folder only\n", stderr);
        else
            std::fprintf(stderr, "ui-snapshots: unknown option '%s'\n", argv[1]);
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
    // A box would wait for a user who is not there: the first button answers.
    UiSetMessageBoxService(nullptr);
    velt::serverdb::RegisterServer();
    CMtaConfig config;
    bool loaded = config.Init() == S_OK;
    if (!loaded)
        std::fprintf(stderr, "ui-snapshots: the configuration cannot be opened; the pages show none\n");
    int total = 0;
    bool failed = false;
    for (const Part &part : kParts) {
        int saved = SnapshotSheet(part, folder, loaded ? &config : nullptr);
        failed = failed || saved < 0;
        total += saved > 0 ? saved : 0;
    }
    int dialogs = SnapshotDialogs(folder);
    failed = failed || dialogs < 0;
    total += dialogs > 0 ? dialogs : 0;
    if (loaded)
        config.Uninit();
    UiStopFltk();
    std::printf("ui-snapshots: %d pages and dialogs saved in %s%s\n", total, folder.c_str(), failed ? " (with failures)" : "");
    return failed ? 1 : 0;
}
