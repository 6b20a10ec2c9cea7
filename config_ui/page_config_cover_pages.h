// page_config_cover_pages.h - the cover-pages page: how the body of an
// e-mail is converted when it becomes a fax (dialog template 109).
//
// The combo box (1071) offers the conversion orders, each with its code
// (the server setting "IZQ_rsa_bdyfrmt"): the short list of two when
// "EnableRTFCoverPages" is 0, else the long list of six. Opening loads the
// configuration of the sheet's server (a warning and Cancel when that
// fails) and selects the first item with the stored code (none when no item
// has it). OK stores the selected item's code, 0 when none is selected; a
// load or save that fails there is shown and keeps the sheet open.
#pragma once

#include "platform/ui/property_sheet.h"
#include "platform/ui/standard_controls.h"

class CPageConfigCoverPages : public CPropertyPage {
public:
    static constexpr UINT IDD = 109;
    static constexpr int kConversion = 1071;

    struct Conversion {
        const char *text;
        LONG code;
    };
    // kConversions - the short list is the first two, the long list the
    // other six.
    static const Conversion kConversions[8];

    CPageConfigCoverPages() : CPropertyPage(IDD) {}

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;

    CComboBox m_conversion;
};
