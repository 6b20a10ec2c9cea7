// sheet_config.cpp - the configuration sheet: pages by sheet number, the
// title, the setup message and help.
#include "config_ui/sheet_config.h"

#include "helpers/registry_c.h"
#include "platform/ui/shell_open.h"
#include "service/lintrel_app_base.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

namespace {

constexpr const char *kProductOptionsKey = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
constexpr const char *kWorkstationProduct = "WinNT";

// FirstTabCaption - the string resource of the first tab's label.
UINT FirstTabCaption(int sheetNumber)
{
    // Sheet 0 gives 107, sheet 2 gives 106, and every other number, out-of-range ones included,
    // gives 105.
    if (sheetNumber == 0)
        return 107;
    return sheetNumber == 2 ? 106 : 105;
}

CMtaConfig *RunningConfig()
{
    ILintrelApp *app = GetRunningApp();
    // With no running application there is no configuration object, and every load through it
    // fails.
    return app ? app->GetMtaConfigObject() : nullptr;
}

bool LoadRunningConfig(const char *server, bool &pop3Enabled)
{
    CMtaConfig *config = RunningConfig();
    if (!config || !config->Load(server))
        return false;
    pop3Enabled = config->m_pop3Enable.load() != 0;
    return true;
}

}  // namespace

SheetConfigServices DefaultSheetConfigServices()
{
    // Adapts ShellOpen's BOOL to bool.
    return SheetConfigServices{LoadRunningConfig, [](const std::string &target) { return ShellOpen(target) != FALSE; },
                               RunningConfig};
}

bool IsWorkstationSystem()
{
    velthlps::registry_c key;
    char product[64] = {};
    // Any failure to open or read the key counts as not a workstation, so the advanced page is
    // then added.
    return key.open(kProductOptionsKey, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr)) &&
           key.readstring("ProductType", product, sizeof(product)) &&
           std::string(product) == kWorkstationProduct;
}

CSheetConfig::CSheetConfig(int sheetNumber, CDialog *parent, SheetConfigServices services)
    : CPropertySheet(kCaptionString, parent),
      services_(std::move(services)),
      sheetNumber_(sheetNumber),
      firstTabCaption_(FirstTabCaption(sheetNumber)),
      setupMessage_(RegisterWindowMessageA(kSetupMessage))
{
    // Hides the Apply button; the pages apply only when OK is pressed.
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    switch (sheetNumber) {
    case 0:
        AddPagesOfSheet0();
        break;
    case 1:
        AddPage(&m_pageOther);
        break;
    case 2:
        AddPage(&m_pageMailArchive);
        AddPage(&m_pageArchiving);
        break;
    case 3:
        AddPage(&m_pageCoverPages);
        break;
    case 4:
        AddPage(&m_pagePublicContacts);
        break;
    case 5:
        AddPage(&m_pageOcr);
        AddPage(&m_pageOcrInbound);
        AddPage(&m_pageOcrOutbound);
        break;
    default:
        break;  // no page
    }
}

/*
 * AddPagesOfSheet0 - the gateway page; the POP3 connector page when the
 * mail comes from a POP3 mailbox (an enabled connector makes it so); the
 * advanced page except on workstations.
 */
void CSheetConfig::AddPagesOfSheet0()
{
    AddPage(&m_pageE2FG);
    bool pop3Enabled = false;
    // A failed load or a disabled connector leaves InstallMode as stored; this write only ever
    // sets 3 and never clears it.
    if (services_.loadConfig && services_.loadConfig(GetRemoteServer(), pop3Enabled) && pop3Enabled) {
        velthlps::registry_c key;
        if (key.open(kConfigKey, velthlps::registry_c::accessWrite, static_cast<const char *>(nullptr)))
            key.writedword("InstallMode", kInstallModePop3);
    }
    velthlps::registry_c key;
    DWORD installMode = 0;
    // The mode is read back from the registry, so a 3 stored earlier keeps the POP3 page even when
    // this load failed.
    if (key.open(kConfigKey, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr)) &&
        key.readdword("InstallMode", &installMode) && installMode == kInstallModePop3) {
        AddPage(&m_pagePop3Connector);
        // The gateway page is linked to the POP3 page only when the latter is added.
        m_pageE2FG.SetPop3Page(&m_pagePop3Connector);
    }
    if (!IsWorkstationSystem())
        AddPage(&m_pageAdvanced);
}

void CSheetConfig::SetRemoteServer(const char *name)
{
    // Null and empty both reset the sheet to this machine.
    if (name && *name) {
        remoteName_ = name;
        remote_ = TRUE;
    } else {
        remoteName_.clear();
        remote_ = FALSE;
    }
}

BOOL CSheetConfig::OnInitDialog()
{
    BOOL result = CPropertySheet::OnInitDialog();
    SetUpTitle();
    return result;
}

void CSheetConfig::SetUpTitle()
{
    // Runs once, even if OnInitDialog is called again.
    if (titleDone_)
        return;
    titleDone_ = TRUE;
    CTabCtrl *tab = GetTabControl();
    // With no tabs nothing changes, but the flag stays set.
    if (!tab || tab->GetItemCount() == 0)
        return;
    // Example: a first tab reading Gateway makes the title Gateway, a blank, then string 104.
    SetWindowText(tab->GetItemText(0) + " " + UiLoadString(kTitleSuffixString));
    // The sheet shows no icons of its own.
    tab->SetItemText(0, UiLoadString(firstTabCaption_));
}

LRESULT CSheetConfig::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A zero setupMessage_ means registration failed; without this check, message 0 would be taken
    // for the setup message.
    if (msg != setupMessage_ || setupMessage_ == 0)
        return CPropertySheet::WindowProc(msg, wParam, lParam);
    // A sheet of another number returns 0 and does nothing.
    if (static_cast<int>(wParam) != sheetNumber_)
        return 0;
    if (lParam == 0) {
        ServiceLogInfo("Setup: sheet %d brought to the front.", sheetNumber_);
        BringToFront();
    }
    else if (lParam == 1)
        PressButton(PSBTN_OK);
    return 1;
}

void CSheetConfig::OnHelp()
{
    // With no opener, help does nothing; the opener's result is ignored.
    if (services_.shellOpen)
        services_.shellOpen(UiLoadString(kHelpString));
}
