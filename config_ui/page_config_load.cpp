// page_config_load.cpp - loading and saving the configuration of a page's
// sheet, and the warning when it cannot be loaded.
#include "config_ui/page_config_load.h"

#include "config_ui/sheet_config.h"
#include "service/config/mta_config.h"

#include <cstdio>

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
    std::string text;
    if (server) {
        std::string format = UiLoadString(kNotLoadedRemote);
        int n = std::snprintf(nullptr, 0, format.c_str(), server);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::snprintf(text.data(), text.size() + 1, format.c_str(), server);
    } else {
        text = UiLoadString(kNotLoadedLocal);
    }
    page->MessageBox(text, "", MB_OK | MB_ICONEXCLAMATION);
}

void CancelSheet(CPropertyPage *page)
{
    if (CPropertySheet *sheet = page ? page->GetParentSheet() : nullptr)
        sheet->PressButton(PSBTN_CANCEL);
}
