// page_config_load.cpp - loading and saving the configuration of a page's
// sheet, and the warning when it cannot be loaded.
#include "config_ui/page_config_load.h"

#include "config_ui/page_checks.h"
#include "config_ui/sheet_config.h"
#include "service/config/mta_config.h"

namespace {

constexpr UINT kNotLoadedLocal = 301;
constexpr UINT kNotLoadedRemote = 300;

CSheetConfig *SheetOf(CPropertyPage *page)
{
    return page ? dynamic_cast<CSheetConfig *>(page->GetParentSheet()) : nullptr;
}

}  // namespace

CMtaConfig *LoadPageConfig(CPropertyPage *page)
{
    CSheetConfig *sheet = SheetOf(page);
    CMtaConfig *config = sheet ? sheet->Config() : nullptr;
    if (!config || !config->Load(sheet->GetRemoteServer()))
        return nullptr;
    return config;
}

BOOL SavePageConfig(CPropertyPage *page, CMtaConfig *config)
{
    CSheetConfig *sheet = SheetOf(page);
    return sheet && config ? config->Save(sheet->GetRemoteServer()) : FALSE;
}

void WarnConfigNotLoaded(CPropertyPage *page)
{
    CSheetConfig *sheet = SheetOf(page);
    const char *server = sheet ? sheet->GetRemoteServer() : nullptr;
    std::string text = server ? FormatString(kNotLoadedRemote, std::string(server)) : UiLoadString(kNotLoadedLocal);
    page->MessageBox(text, "", MB_OK | MB_ICONEXCLAMATION);
}

void CancelSheet(CPropertyPage *page)
{
    if (CPropertySheet *sheet = page ? page->GetParentSheet() : nullptr)
        sheet->PressButton(PSBTN_CANCEL);
}
