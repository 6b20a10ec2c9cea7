// page_config_ocr_outbound.h - the outbound OCR page: recognition of sent
// faxes and the folder that receives the text (dialog template 201).
//
// The enable box (1058) is the outbound OCR flags; the page limit (1045,
// 1-200, with its spin control) and the folder (1068) with its browse
// button, and both their labels (1091, 1100), are enabled only while it
// is on. The button opens the folder
// chooser (title string 60013) on the folder shown; a chosen folder that
// exists replaces it. A page limit and flags both 0 show 5. Leaving the page with the box on needs an existing folder
// (string 60012 otherwise, and the page stays). Opening loads the
// configuration of the sheet's server (a warning and Cancel when that
// fails); OK clamps the limit and saves to that same server ("Error" when
// it cannot be loaded, and the sheet stays open).
#pragma once

#include "platform/ui/property_sheet.h"

#include <string>

class CPageConfigOCROutbound : public CPropertyPage {
public:
    static constexpr UINT IDD = 201;
    static constexpr int kEnable = 1058;
    static constexpr int kPageLimit = 1045;
    static constexpr int kSpin = 1046;
    static constexpr int kPath = 1068;
    static constexpr int kPathLabel = 1100;  // "Store the text in:"
    static constexpr int kBrowse = 1036;
    static constexpr UINT kNoFolder = 60012;
    static constexpr UINT kBrowseTitle = 60013;

    CPageConfigOCROutbound();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;

    int m_pageLimit = 5;
    int m_enable = 0;
    std::string m_path;
    CSpinButtonCtrl m_spin;

private:
    void EnableControls();
    void OnBrowse();
};
