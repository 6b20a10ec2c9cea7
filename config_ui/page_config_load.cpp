// page_config_load.cpp - loading and saving the configuration of a page's
// sheet, and the warnings when it cannot be loaded or saved.
#include "config_ui/page_config_load.h"

#include "config_ui/page_checks.h"
#include "config_ui/sheet_config.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

namespace {

constexpr UINT kNotLoadedLocal = 301;
constexpr UINT kNotLoadedRemote = 300;

// Yields null when the page is null or its parent is not a CSheetConfig, and every helper below
// treats that as a failure.
CSheetConfig *SheetOf(CPropertyPage *page)
{
    return page ? dynamic_cast<CSheetConfig *>(page->GetParentSheet()) : nullptr;
}

}  // namespace

CMtaConfig *LoadPageConfig(CPropertyPage *page, bool localServer)
{
    CSheetConfig *sheet = SheetOf(page);
    CMtaConfig *config = sheet ? sheet->Config() : nullptr;
    // For the local server, Load is passed null; otherwise it gets the sheet's remote server. A
    // sheet without a configuration also fails.
    if (!config || !config->Load(localServer ? nullptr : sheet->GetRemoteServer()))
        return nullptr;
    return config;
}

BOOL SavePageConfig(CPropertyPage *page, CMtaConfig *config)
{
    CSheetConfig *sheet = SheetOf(page);
    // Saving always targets the sheet's remote server, whatever server the configuration was
    // loaded from.
    return sheet && config ? config->Save(sheet->GetRemoteServer()) : FALSE;
}

void WarnConfigNotLoaded(CPropertyPage *page)
{
    CSheetConfig *sheet = SheetOf(page);
    const char *server = sheet ? sheet->GetRemoteServer() : nullptr;
    // With a remote server, string 300 is formatted with its name; otherwise string 301 is shown.
    std::string text = server ? FormatString(kNotLoadedRemote, std::string(server)) : UiLoadString(kNotLoadedLocal);
    page->MessageBox(text, "", MB_OK | MB_ICONEXCLAMATION);
}

void LogConfigNotSaved(CPropertyPage *page, const char *settings, bool localServer, const char *why)
{
    CSheetConfig *sheet = SheetOf(page);
    // For the local server, the log names "this machine". The why text is appended directly after
    // the server name.
    const char *server = sheet && !localServer ? sheet->GetRemoteServer() : nullptr;
    ServiceLogError("Configuration: the %s settings could not be saved for %s%s.", settings,
                    server ? server : "this machine", why);
}

void WarnConfigNotSaved(CPropertyPage *page, const char *settings, bool localServer)
{
    LogConfigNotSaved(page, settings, localServer, "");
    page->MessageBox(UiLoadString(kConfigNotSavedString), "", MB_OK | MB_ICONEXCLAMATION);
}

CMtaConfig *LoadPageConfigForSave(CPropertyPage *page, const char *settings, bool localServer)
{
    if (CMtaConfig *config = LoadPageConfig(page, localServer))
        return config;
    // A failed load here is logged with kNotLoadedReason and shown with the load-for-save string,
    // not the not-saved string.
    LogConfigNotSaved(page, settings, localServer, kNotLoadedReason);
    page->MessageBox(UiLoadString(kConfigNotLoadedForSaveString), "", MB_OK | MB_ICONEXCLAMATION);
    return nullptr;
}

BOOL SavePageConfigOrWarn(CPropertyPage *page, CMtaConfig *config, const char *settings)
{
    if (SavePageConfig(page, config))
        return TRUE;
    WarnConfigNotSaved(page, settings);
    return FALSE;
}

void CancelSheet(CPropertyPage *page)
{
    if (CPropertySheet *sheet = page ? page->GetParentSheet() : nullptr)
        sheet->PressButton(PSBTN_CANCEL);
}

CMtaConfig *LoadPageConfigOrCancel(CPropertyPage *page)
{
    // The sheet's remote server is loaded here. On failure, the user is warned and the whole sheet
    // is cancelled, and null is still returned so the caller stops.
    CMtaConfig *config = LoadPageConfig(page);
    if (!config) {
        WarnConfigNotLoaded(page);
        CancelSheet(page);
    }
    return config;
}
