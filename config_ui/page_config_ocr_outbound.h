// page_config_ocr_outbound.h - the outbound OCR page
// (dialog template 201). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigOCROutbound : public CPropertyPage {
public:
    static constexpr UINT IDD = 201;
    CPageConfigOCROutbound() : CPropertyPage(IDD) {}
};
