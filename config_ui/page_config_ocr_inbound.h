// page_config_ocr_inbound.h - the inbound OCR page
// (dialog template 202). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigOCRInbound : public CPropertyPage {
public:
    static constexpr UINT IDD = 202;
    CPageConfigOCRInbound() : CPropertyPage(IDD) {}
};
