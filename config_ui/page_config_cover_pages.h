// page_config_cover_pages.h - the cover-pages page: how a mail body becomes a fax
// (dialog template 109). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigCoverPages : public CPropertyPage {
public:
    static constexpr UINT IDD = 109;
    CPageConfigCoverPages() : CPropertyPage(IDD) {}
};
