// page_config_advanced.h - the advanced page: the fax and SMS pseudo-domains
// (dialog template 112). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigAdvanced : public CPropertyPage {
public:
    static constexpr UINT IDD = 112;
    CPageConfigAdvanced() : CPropertyPage(IDD) {}
};
