// page_config_ocr.h - the OCR page: languages and spelling
// (dialog template 136). The sheet (sheet_config.h) embeds it; until the
// page edits settings of its own it shows its template's controls.
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigOCR : public CPropertyPage {
public:
    static constexpr UINT IDD = 136;
    CPageConfigOCR() : CPropertyPage(IDD) {}
};
