// page_config_ocr.h - the OCR page: which languages the text recognition
// uses and whether it checks the spelling (dialog template 136).
//
// Opening reads "ocr_language_spelling" and the language mask from
// "SOFTWARE\Veltcomm\Quorvel\Config": "ocr_languages" (16 bytes; a value of
// another size counts as missing) or, without it, the older single choice
// "ocr_language_set" (bit 0 when that is missing too). A missing key reads
// like a key without these values (spelling off, bit 0), and OK creates it.
// A key that exists but cannot be opened leaves spelling off and the mask
// empty, and OK then writes nothing over what it holds. The Languages
// button edits the mask in COcrLanguages; OK writes both values.
#pragma once

#include "config_ui/ocr_language_mask.h"
#include "config_ui/transparent_image.h"
#include "platform/ui/property_sheet.h"

class CPageConfigOCR : public CPropertyPage {
public:
    static constexpr UINT IDD = 136;
    static constexpr int kSpelling = 1084;
    static constexpr int kLanguagesButton = 1036;
    static constexpr int kLanguageNames = 1101;
    static constexpr const char *kConfigKey = "SOFTWARE\\Veltcomm\\Quorvel\\Config";

    CPageConfigOCR();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;

    // OnLanguages - the Languages button.
    void OnLanguages();
    const OcrLanguageMask &Mask() const { return m_mask; }

    int m_spelling = 0;
    OcrLanguageMask m_mask;
    CTransparentImage m_image;

private:
    void ShowLanguageNames();
    bool writable_ = false;  // the key was read on opening, or was missing
};
