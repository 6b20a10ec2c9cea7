// page_config_pop3_connector.h - the POP3 connector page: the mailbox the
// download thread polls (dialog template 111).
//
// The enable box (1018, flag bit 10) enables every other control. Opening
// loads the configuration of the sheet's server (a warning and Cancel when
// that fails); the spin control offers scan times of 1 to 120 minutes.
// Leaving the page with the connector enabled checks, in this order: the
// POP3 server name (string 305), the port (default 110), the mailbox
// (string 307), an empty password (string 308, Yes keeps it) and the server
// sender (one "@", neither first nor last; string 309). The mailbox edit
// shows a balloon tip (strings 57349, 57350) when it gets the focus.
//
// OK first tests the account when the connector is enabled: a connection
// through our POP3 component with the settings shown, behind a waiting
// window (template 200). A failure (strings 58228 to 58230 with the
// component's error text) offers Cancel (apply refused), Try Again and
// Continue (saved all the same). Saving clamps the scan time to 1..1440
// (empty: 1); switching the connector off sets "aliasatserver" to 1, on to
// 0; the login method is kept as loaded. A save that fails is logged and
// shown (the pages' one warning, kConfigNotSavedString), a load that fails
// as kConfigNotLoadedForSaveString; either keeps the sheet open.
#pragma once

#include "platform/ui/property_sheet.h"
#include "platform/ui/standard_controls.h"

#include <string>

class CPageConfigPOP3Connector : public CPropertyPage {
public:
    static constexpr UINT IDD = 111;
    static constexpr int kServerSender = 1015;
    static constexpr int kMailbox = 1007;
    static constexpr int kPassword = 1008;
    static constexpr int kPort = 1013;
    static constexpr int kServer = 1009;
    static constexpr int kEnable = 1018;
    static constexpr int kSpin = 1012;
    static constexpr int kScanTime = 1011;
    static constexpr int kSecure = 1096;
    static constexpr int kDefaultPort = 110;
    static constexpr int kMaxScanTime = 1440;
    static constexpr UINT kBadServer = 305;
    static constexpr UINT kBadMailbox = 307;
    static constexpr UINT kEmptyPassword = 308;
    static constexpr UINT kBadSender = 309;
    static constexpr UINT kTipTitle = 57349;
    static constexpr UINT kTipText = 57350;
    static constexpr UINT kConnectFailed = 58228;
    static constexpr UINT kServerSaid = 58229;
    static constexpr UINT kDisconnectFailed = 58230;

    CPageConfigPOP3Connector();

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    void OnOK() override;
    BOOL OnApply() override;

    std::string m_serverSender, m_mailbox, m_password, m_server;
    int m_port = kDefaultPort;
    int m_enable = 0;
    int m_scanTime = 1;
    int m_secure = 0;
    int m_loginMethod = 0;
    CSpinButtonCtrl m_spin;

private:
    void OnEnableToggled();
    void OnMailboxFocus();
    // Refuse - show `text` (exclamation), focus control `id`; FALSE.
    BOOL Refuse(UINT text, int id);
    // TestAccount - the connection test; its error message ("" when the
    // account answered and the session ended cleanly).
    std::string TestAccount();
    // ReadControls - the controls into the members, an empty scan time
    // taken as 1; FALSE when a value was refused.
    BOOL ReadControls();
    BOOL Save();
};
