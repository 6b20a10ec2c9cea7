// page_config_e2fg.cpp - the e-mail-to-fax gateway page.
#include "config_ui/page_config_e2fg.h"

#include "config_ui/page_checks.h"
#include "config_ui/page_config_load.h"
#include "config_ui/page_config_pop3_connector.h"
#include "config_ui/sheet_config.h"
#include "gateway/smtp_sender.h"
#include "helpers/registry_c.h"
#include "platform/ui/data_exchange.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

CPageConfigE2FG::CPageConfigE2FG() : CPropertyPage(IDD)
{
    // The handlers are bound in the constructor, before the dialog exists.
    On(kAuth, BN_CLICKED, [this] { OnAuthToggled(); });
    On(kUseTls, BN_CLICKED, [this] { OnTlsToggled(); });
    On(kSendTest, BN_CLICKED, [this] { OnSendTestEmail(); });
}

void CPageConfigE2FG::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, kPort, m_port);
    DDX_Text(dx, kServer, m_server);
    DDX_Text(dx, kAccount, m_account);
    DDX_Text(dx, kPassword, m_password);
    DDX_Check(dx, kUseTls, m_useTls);
    DDX_Check(dx, kTlsAuto, m_tlsAuto);
    DDX_Check(dx, kTlsExplicit, m_tlsExplicit);
    DDX_Check(dx, kAuth, m_auth);
    DDX_Check(dx, kCramMd5, m_cramMd5);
    DDX_Text(dx, kRecipient, m_recipient);
}

BOOL CPageConfigE2FG::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return result;
    m_port = config->m_smtpPort.load();
    m_server = config->GetSmtpServer();
    m_account = config->GetSmtpAccount();
    m_password = config->GetSmtpPassword();
    m_tlsAuto = config->m_smtpSecureAuto.load() ? 1 : 0;
    m_tlsExplicit = config->m_smtpStartTls.load() ? 1 : 0;
    // The use-TLS box is derived from the two stored mode flags: it is checked when either flag is
    // set.
    m_useTls = m_tlsAuto || m_tlsExplicit ? 1 : 0;
    m_auth = config->m_smtpAuthRequired.load() ? 1 : 0;
    m_cramMd5 = config->m_smtpAuthMechanism.load() == kSmtpAuthCramMd5 ? 1 : 0;
    // The fields are pushed to the controls first, because both toggle handlers begin by reading
    // the controls back.
    UpdateData(FALSE);
    OnTlsToggled();
    OnAuthToggled();
    return result;
}

void CPageConfigE2FG::OnAuthToggled()
{
    UpdateData(TRUE);
    for (int id : {kAccount, kPassword, kCramMd5})
        if (CControl *control = GetDlgItem(id))
            control->EnableWindow(m_auth ? TRUE : FALSE);
}

void CPageConfigE2FG::OnTlsToggled()
{
    UpdateData(TRUE);
    for (int id : {kTlsAuto, kTlsExplicit})
        if (CControl *control = GetDlgItem(id))
            control->EnableWindow(m_useTls ? TRUE : FALSE);
    // Turning TLS off clears both modes. Turning it on with neither mode checked selects
    // automatic, so a TLS choice always carries a mode.
    if (!m_useTls)
        m_tlsAuto = m_tlsExplicit = 0;
    else if (!m_tlsAuto && !m_tlsExplicit)
        m_tlsAuto = 1;
    UpdateData(FALSE);
}

BOOL CPageConfigE2FG::OnKillActive()
{
    // An empty port box is turned into "0" before the exchange reads it, so the value reaches
    // CheckPort as a number.
    if (GetDlgItemText(kPort).empty())
        SetDlgItemText(kPort, "0");
    if (!UpdateData(TRUE))
        return FALSE;
    // On a bad host name, the message is shown, focus moves to the server box and the page is kept
    // active.
    if (!IsValidHostName(m_server)) {
        MessageBox(UiLoadString(kBadServer), "", MB_OK | MB_ICONEXCLAMATION);
        GotoDlgCtrl(GetDlgItem(kServer));
        return FALSE;
    }
    return CheckPort(this, kPort, m_port, kDefaultPort) ? TRUE : FALSE;
}

/*
 * OnApply - the settings into the configuration of the sheet's server and
 * saved there. A load or save that fails keeps the sheet open: closing it
 * as if saved would lose the user's changes without a word.
 */
BOOL CPageConfigE2FG::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    CMtaConfig *config = LoadPageConfigForSave(this, "e-mail-to-fax gateway");
    if (!config)
        return FALSE;
    config->SetSmtpServer(m_server.c_str());
    config->m_smtpPort = m_port;
    config->SetSmtpAccount(m_account.c_str());
    config->SetSmtpPassword(m_password.c_str());
    // Each mode flag is stored only while TLS is on. m_smtpSecured follows the use-TLS box itself.
    config->m_smtpSecureAuto = m_useTls && m_tlsAuto ? 1 : 0;
    config->m_smtpStartTls = m_useTls && m_tlsExplicit ? 1 : 0;
    config->m_smtpSecured = m_useTls ? 1 : 0;
    config->m_smtpAuthRequired = m_auth ? 1 : 0;
    // Without CRAM-MD5, the user-password mechanism is stored.
    config->m_smtpAuthMechanism = m_cramMd5 ? kSmtpAuthCramMd5 : kSmtpAuthUserPassword;
    // Uses SavePageConfig plus WarnConfigNotSaved directly, the same log and message
    // SavePageConfigOrWarn would give.
    if (!SavePageConfig(this, config)) {
        WarnConfigNotSaved(this, "e-mail-to-fax gateway");
        return FALSE;
    }
    OnOK();
    return TRUE;
}

int CPageConfigE2FG::TlsStartMode() const
{
    // Worked example: TLS on, automatic off, explicit on gives 2. TLS on with neither mode checked
    // gives 3.
    if (!m_useTls)
        return 3;
    if (m_tlsAuto)
        return 0;
    return m_tlsExplicit ? 2 : 3;
}

std::string CPageConfigE2FG::TestSender()
{
    std::string sender = std::string("fax@") + kDefaultDomainFax;
    velthlps::registry_c key;
    DWORD installMode = 0;
    char domainFax[256] = {};
    // If the key cannot be opened, installMode stays 0 and domainFax stays empty, which leads to
    // the default "fax@" sender below.
    if (key.open(CSheetConfig::kConfigKey, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr))) {
        key.readdword("InstallMode", &installMode);
        key.readstring("DomainFAX", domainFax, sizeof domainFax);
    }
    if (installMode != CSheetConfig::kInstallModePop3)
        return domainFax[0] ? std::string("fax@") + domainFax : sender;

    std::string serverSender, pop3Server, mailbox;
    // A created POP3 page is read directly, so unsaved edits there are used. Otherwise the local
    // server's configuration is loaded.
    if (pop3Page_ && pop3Page_->IsCreated()) {
        serverSender = pop3Page_->GetDlgItemText(CPageConfigPOP3Connector::kServerSender);
        pop3Server = pop3Page_->GetDlgItemText(CPageConfigPOP3Connector::kServer);
        mailbox = pop3Page_->GetDlgItemText(CPageConfigPOP3Connector::kMailbox);
    } else if (CMtaConfig *config = LoadPageConfig(this, kLocalServer)) {
        serverSender = config->GetServerSender();
        pop3Server = config->GetPop3Server();
        mailbox = config->GetPop3Mailbox();
    }
    // Priority: the server sender, then mailbox@pop3server when both parts are present, then the
    // default sender.
    if (!serverSender.empty())
        return serverSender;
    if (!mailbox.empty() && !pop3Server.empty())
        return mailbox + "@" + pop3Server;
    return sender;
}

void CPageConfigE2FG::OnSendTestEmail()
{
    // The test uses the values currently typed, not the saved configuration.
    UpdateData(TRUE);
    CControl *button = GetDlgItem(kSendTest);
    CPropertySheet *sheet = GetParentSheet();
    // SendTestEmail runs synchronously. The button and the sheet stay disabled until it returns,
    // which stops a second send or a close meanwhile.
    if (button)
        button->EnableWindow(FALSE);
    if (sheet)
        sheet->EnableWindow(FALSE);
    std::u16string result;
    BOOL sent = SendTestEmail(Utf8ToUtf16(TestSender()).c_str(), Utf8ToUtf16(m_recipient).c_str(),
                              Utf8ToUtf16(m_server).c_str(), m_auth ? TRUE : FALSE, m_cramMd5 ? TRUE : FALSE,
                              Utf8ToUtf16(m_account).c_str(), Utf8ToUtf16(m_password).c_str(), m_port,
                              TlsStartMode(), result);
    if (sheet)
        sheet->EnableWindow(TRUE);
    if (button)
        button->EnableWindow(TRUE);
    // Only a return value of exactly 1 gets the information icon; anything else gets the error
    // icon.
    MessageBox(Utf16ToUtf8(result), "", MB_OK | (sent == 1 ? MB_ICONINFORMATION : MB_ICONERROR));
}
