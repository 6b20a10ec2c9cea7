// page_config_other.h - the Other page: advanced switches and the debug mode
// (dialog template 135). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigOther : public CPropertyPage {
public:
    static constexpr UINT IDD = 135;
    CPageConfigOther() : CPropertyPage(IDD) {}
};
