// page_config_e2fg.h - the e-mail-to-fax gateway page: how result e-mail
// leaves the server (dialog template 105).
//
// SMTP server, port, account and password, the use-TLS box with its two
// modes (automatic: flag bit 16, explicit: bit 29; both cleared when TLS is
// off) and authentication with the CRAM-MD5 choice. Opening loads the
// configuration of the sheet's server (a warning and Cancel when that
// fails). Leaving checks the server name and the port (default 25). OK
// saves to the same server; a save that fails is logged and shown (the
// pages' one warning, kConfigNotSavedString), a load at OK that fails as
// kConfigNotLoadedForSaveString, and either keeps the sheet open.
//
// The test button (1036) sends the test e-mail through the SMTP settings
// shown, to the recipient typed (1045), from the gateway's own address:
// with the POP3 connector ("InstallMode" 3) its server sender, else the
// mailbox at the POP3 server; otherwise "fax@" and "DomainFAX" (default
// the built-in kDefaultDomainFax of the configuration). The button and the sheet are disabled while it is
// sent; the outcome is shown (information icon when sent, else error).
#pragma once

#include "platform/ui/property_sheet.h"

#include <string>

class CPageConfigPOP3Connector;

class CPageConfigE2FG : public CPropertyPage {
public:
    static constexpr UINT IDD = 105;
    static constexpr int kPort = 1010;
    static constexpr int kServer = 1056;
    static constexpr int kAccount = 1007;
    static constexpr int kPassword = 1008;
    static constexpr int kUseTls = 1058;
    static constexpr int kTlsAuto = 1057;
    static constexpr int kTlsExplicit = 1059;
    static constexpr int kAuth = 1075;
    static constexpr int kCramMd5 = 1076;
    static constexpr int kRecipient = 1045;
    static constexpr int kSendTest = 1036;
    static constexpr int kDefaultPort = 25;
    static constexpr UINT kBadServer = 306;

    CPageConfigE2FG();
    // SetPop3Page - the POP3 connector page of the same sheet (null: none).
    void SetPop3Page(CPageConfigPOP3Connector *page) { pop3Page_ = page; }
    CPageConfigPOP3Connector *Pop3Page() const { return pop3Page_; }

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;

    // TlsStartMode - the SMTP component's TLS start mode of the boxes:
    // 3 (none) without TLS, 0 automatic, 2 explicit, else 3.
    int TlsStartMode() const;
    // TestSender - the sender address of the test e-mail (see above).
    std::string TestSender();

    int m_port = kDefaultPort;
    std::string m_server, m_account, m_password, m_recipient;
    int m_useTls = 0, m_tlsAuto = 0, m_tlsExplicit = 0, m_auth = 0, m_cramMd5 = 0;

private:
    void OnAuthToggled();
    void OnTlsToggled();
    void OnSendTestEmail();
    CPageConfigPOP3Connector *pop3Page_ = nullptr;
};
