// page_config_archiving.h - the archiving page: archiving into a database store and the archiver
// (dialog template 108). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigArchiving : public CPropertyPage {
public:
    static constexpr UINT IDD = 108;
    CPageConfigArchiving() : CPropertyPage(IDD) {}
};
