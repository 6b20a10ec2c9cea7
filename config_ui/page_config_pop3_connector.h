// page_config_pop3_connector.h - the POP3 connector page
// (dialog template 111). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigPOP3Connector : public CPropertyPage {
public:
    static constexpr UINT IDD = 111;
    CPageConfigPOP3Connector() : CPropertyPage(IDD) {}
};
