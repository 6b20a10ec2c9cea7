// page_config_ocr_inbound.h - the inbound OCR page: recognition of received
// faxes (dialog template 202).
//
// The two check boxes edit the two inbound OCR bits of the server flags
// (1058: bit 4, 1089: bit 13); the scanned-pages count (1-200, with its
// spin control) is enabled only while one of them is on. Opening loads the
// configuration of the sheet's server: when that fails a warning is shown
// and the sheet is cancelled. OK clamps the count, loads the configuration
// again and saves the three settings for the same server; a load or save
// that fails there is shown and keeps the sheet open (page_config_load.h).
#pragma once

#include "platform/ui/property_sheet.h"

class CPageConfigOCRInbound : public CPropertyPage {
public:
    static constexpr UINT IDD = 202;
    static constexpr int kOption1 = 1058;
    static constexpr int kOption2 = 1089;
    static constexpr int kScannedPages = 1045;
    static constexpr int kSpin = 1046;

    CPageConfigOCRInbound();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;

    int m_option1 = 0;
    int m_option2 = 0;
    int m_scannedPages = 1;
    CSpinButtonCtrl m_spin;

private:
    void EnableScannedPages();
};
