// public_contacts_ews_dlg.h - the web-services settings of the public
// contacts (dialog template 206): automatic discovery from a mailbox
// address, or a server with user name and password.
//
// Opening copies the settings block into the fields: the user name into
// both user fields, the server, and the stored (scrambled) password, which
// is only replaced when the user types into the password field. Mode 0
// selects discovery, which runs at once when the user name is not empty;
// mode 1 the manual settings. The radios switch the help text (string 109
// or 110) and which group of fields is enabled.
//
// Discovery checks the address (IsDiscoveryAddress; string 314, focus and
// selection on a refusal), shows string 61001 while it works and then the
// service address found in kServiceShown; a failure is logged
// ("OnDiscover (Error: %08lx)"). The manual test opens the component with
// the manual user name, the password (the stored one unscrambled unless
// typed) and the server, and tests the connection: string 61002 when it
// answers, 61003 when it refuses, 61004 when it cannot be reached.
//
// OK needs a successful discovery or test (else the dialog stays). It then
// writes the block: discovery sets mode 0, the address as user name and an
// empty password; manual settings set mode 1, the manual user name, and,
// only when typed, the scrambled password. The server is copied in both
// modes. The texts are limited to what the block's record holds
// (kTextMax) and the password to what fits it scrambled (kPasswordMax).
// All calls on the UI thread.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"
#include "service/db/public_contacts_settings.h"

#include <string>

// IsDiscoveryAddress - lower-cased, none of space ( ) < > , ; : \ " [ ];
// trimmed of white space, exactly one "@", neither first nor last.
bool IsDiscoveryAddress(const std::string &address);

class CPublicContactsEWS_DLG : public CDialog {
public:
    static constexpr UINT IDD = 206;
    static constexpr int kDiscovery = 1056;
    static constexpr int kManual = 1057;
    static constexpr int kAddress = 1045;
    static constexpr int kUser = 1046;
    static constexpr int kPassword = 1047;
    static constexpr int kServer = 1048;
    static constexpr int kDiscover = 1036;
    static constexpr int kTest = 1037;
    static constexpr int kServiceShown = 1107;
    static constexpr int kHelpText = 1100;
    static constexpr UINT kBadAddress = 314;
    static constexpr UINT kDiscovering = 61001;
    static constexpr UINT kTestPassed = 61002;
    static constexpr UINT kTestRefused = 61003;
    static constexpr UINT kTestFailed = 61004;
    static constexpr UINT kHelpDiscovery = 109;
    static constexpr UINT kHelpManual = 110;
    static constexpr UINT kTextMax = 253;
    // The scrambled password is twice as long as the typed one.
    static constexpr UINT kPasswordMax = kTextMax / 2;

    CPublicContactsEWS_DLG(PublicContactsSettingsBlock &settings, CDialog *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    // Discover / TestSettings - the two buttons; true on success.
    bool Discover();
    bool TestSettings();

    int m_mode = 0;  // radio index: 0 discovery, 1 manual
    std::string m_address, m_user, m_password, m_server;
    bool m_passwordChanged = false;
    // Where discovery asks; empty: the discovery address of the mailbox's
    // domain.
    std::string m_discoveryUrl;
    CEdit m_addressEdit, m_userEdit, m_passwordEdit, m_serverEdit;

private:
    void UpdateControls();

    PublicContactsSettingsBlock &settings_;
};
