// sheet_config.h - the configuration property sheet that "setup:<part>"
// shows.
//
// The sheet number (0 to 5, from the part name) decides the pages:
//   0 e-mail-to-fax gateway: E2FG; POP3 connector when "InstallMode" is 3;
//     advanced unless the machine is a workstation
//   1 other: Other        2 archiving: mail archive, archiving
//   3 cover pages         4 public contacts
//   5 OCR: OCR, inbound OCR, outbound OCR
// Higher numbers add no page. The Apply button is hidden. When first shown
// the sheet's title becomes the first tab's text, a blank and string 104,
// and the first tab's label the sheet's first-tab caption (string 107 for
// sheet 0, 106 for sheet 2, 105 otherwise).
//
// The registered setup message (first parameter the sheet number, second
// the action) reaches every open sheet; a sheet of another number ignores
// it (0). Action 0 brings the sheet to the front, action 1 presses OK (the
// pages apply their changes and the sheet closes); both return 1, as do
// other actions, which do nothing.
//
// For sheet 0 the constructor loads the configuration and, when the POP3
// connector is enabled in it, sets "InstallMode" to 3 under
// "SOFTWARE\Veltcomm\Quorvel\Config" before reading it back. All calls on
// the UI thread.
#pragma once

#include "config_ui/page_config_advanced.h"
#include "config_ui/page_config_archiving.h"
#include "config_ui/page_config_cover_pages.h"
#include "config_ui/page_config_e2fg.h"
#include "config_ui/page_config_mail_archive.h"
#include "config_ui/page_config_ocr.h"
#include "config_ui/page_config_ocr_inbound.h"
#include "config_ui/page_config_ocr_outbound.h"
#include "config_ui/page_config_other.h"
#include "config_ui/page_config_pop3_connector.h"
#include "config_ui/page_config_public_contacts.h"
#include "platform/ui/property_sheet.h"

#include <functional>
#include <string>

class CMtaConfig;

// SheetConfigServices - what the sheet asks of the rest of the system.
struct SheetConfigServices {
    // loadConfig - load the configuration for a server (null: this
    // machine); false when it fails, else whether the POP3 connector is
    // enabled in it.
    std::function<bool(const char *server, bool &pop3Enabled)> loadConfig;
    // shellOpen - open a document or address with its default program.
    std::function<bool(const std::string &target)> shellOpen;
    // config - the configuration object the pages load and save (null or
    // empty: none, so every load fails).
    std::function<CMtaConfig *()> config;
};

// DefaultSheetConfigServices - the running application's configuration and
// the desktop's opener.
SheetConfigServices DefaultSheetConfigServices();

class CSheetConfig : public CPropertySheet {
public:
    static constexpr UINT kCaptionString = 103;
    static constexpr UINT kTitleSuffixString = 104;
    static constexpr UINT kHelpString = 111;
    static constexpr const char *kSetupMessage = "Lintrel_msg_setupwindows";
    static constexpr const char *kConfigKey = "SOFTWARE\\Veltcomm\\Quorvel\\Config";
    static constexpr DWORD kInstallModePop3 = 3;

    CSheetConfig(int sheetNumber, CDialog *parent, SheetConfigServices services = DefaultSheetConfigServices());

    // SetRemoteServer - a non-empty name makes the sheet edit that server;
    // null or empty: this machine.
    void SetRemoteServer(const char *name);
    // GetRemoteServer - the server name for the configuration's load and
    // save: null for this machine.
    const char *GetRemoteServer() const { return remote_ && !remoteName_.empty() ? remoteName_.c_str() : nullptr; }
    BOOL IsRemote() const { return remote_; }
    int SheetNumber() const { return sheetNumber_; }
    // Config - the configuration object of the pages (null when none).
    CMtaConfig *Config() const { return services_.config ? services_.config() : nullptr; }

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnHelp() override;

    // The pages, in construction order.
    CPageConfigMailArchive m_pageMailArchive;
    CPageConfigE2FG m_pageE2FG;
    CPageConfigArchiving m_pageArchiving;
    CPageConfigCoverPages m_pageCoverPages;
    CPageConfigPublicContacts m_pagePublicContacts;
    CPageConfigPOP3Connector m_pagePop3Connector;
    CPageConfigAdvanced m_pageAdvanced;
    CPageConfigOther m_pageOther;
    CPageConfigOCR m_pageOcr;
    CPageConfigOCROutbound m_pageOcrOutbound;
    CPageConfigOCRInbound m_pageOcrInbound;

private:
    void AddPagesOfSheet0();
    // SetUpTitle - the title and the first tab's label, once.
    void SetUpTitle();

    SheetConfigServices services_;
    int sheetNumber_;
    std::string remoteName_;
    BOOL remote_ = FALSE;
    UINT firstTabCaption_;
    std::string firstTabText_;
    BOOL titleDone_ = FALSE;
    UINT setupMessage_;
};

// IsWorkstationSystem - the machine's product type is a workstation
// ("ProductType" "WinNT" under
// "SYSTEM\CurrentControlSet\Control\ProductOptions"; missing: a server).
bool IsWorkstationSystem();
