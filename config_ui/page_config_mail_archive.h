// page_config_mail_archive.h - the mail-archive page: which items are also
// mailed to a mail-archive address, and in which file format (dialog
// template 104).
//
// Opening fills the format list (archive_formats.h, all six when the image
// library is present), loads the configuration of the sheet's server (a
// warning and Cancel when that fails) and shows the three item boxes
// (IZQ_Flags bits 19, 20, 21), the send-in-another-format box (bit 22), the
// address (IZQ_MA_emladdr) and the format (IZQ_MA_altfrmt; 2 when the
// send-in-another-format box is off; nothing selected when no item has the
// code). While none of the three boxes is set, the address and the format
// are disabled; the format only with the send-in-another-format box.
//
// Leaving the page with any of the three boxes set needs a valid address
// (IsValidArchiveAddress): else string 314, the address selected with the
// focus, and the user stays. OK reloads the configuration, sets the four
// flags, the selected format (the loaded one when none is selected) and
// the address, and saves; a load or save that fails there is shown and
// keeps the sheet open.
#pragma once

#include "platform/ui/property_sheet.h"
#include "platform/ui/standard_controls.h"

#include <string>

class CPageConfigMailArchive : public CPropertyPage {
public:
    static constexpr UINT IDD = 104;
    static constexpr int kFormat = 1246;
    static constexpr int kFormatLabel = 1247;
    static constexpr int kReceived = 1243;
    static constexpr int kSent = 1076;
    static constexpr int kSms = 1242;
    static constexpr int kOtherFormat = 1245;
    static constexpr int kAddress = 1001;
    static constexpr int kAddressLabel = 1077;
    static constexpr int kAddressNote = 1248;
    static constexpr UINT kInvalidAddress = 314;

    CPageConfigMailArchive() : CPropertyPage(IDD) {}

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;

    CComboBox m_format;
    int m_received = 0;
    int m_sent = 0;
    int m_sms = 0;
    int m_otherFormat = 0;
    std::string m_address;

private:
    void UpdateEnabledStates();
    bool AnyItemArchived() const { return m_received || m_sent || m_sms; }
};
