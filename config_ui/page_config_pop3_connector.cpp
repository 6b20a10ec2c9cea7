// page_config_pop3_connector.cpp - the POP3 connector page and its account
// test.
#include "config_ui/page_config_pop3_connector.h"

#include "config_ui/page_checks.h"
#include "config_ui/page_config_load.h"
#include "config_ui/waiting_dialog.h"
#include "gateway/pop3maildrop.h"
#include "platform/ui/data_exchange.h"
#include "service/config/mta_config.h"

#include <algorithm>
#include <cctype>

namespace {

// Lowercase only, because the text is lowered before the search.
constexpr char kLettersAndDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr UINT kAppName = 57344;
constexpr int kErrorTextSize = 4096;

// Each char is cast to unsigned char for std::tolower, so bytes above 127 are not passed as
// negative values.
std::string Lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Blank or empty text gives ""; otherwise both ends are cut, as " a b\n" becomes "a b".
std::string Trim(const std::string &text)
{
    const char *space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// True when any letter or digit occurs: "Box1" passes and "-._" fails.
bool HasLetterOrDigit(const std::string &text)
{
    return Lower(text).find_first_of(kLettersAndDigits) != std::string::npos;
}

// IsValidSender - a host-name-like text with exactly one "@", neither the
// first nor the last character.
bool IsValidSender(const std::string &text)
{
    // The host-name check runs on the raw text; the "@" check runs on the trimmed, lowered text.
    if (!IsValidHostName(text))
        return false;
    return HasOneInnerAt(Trim(Lower(text)));
}

}  // namespace

CPageConfigPOP3Connector::CPageConfigPOP3Connector() : CPropertyPage(IDD)
{
    On(kEnable, BN_CLICKED, [this] { OnEnableToggled(); });
    // Focusing the mailbox field shows a warning balloon.
    On(kMailbox, EN_SETFOCUS, [this] { OnMailboxFocus(); });
}

void CPageConfigPOP3Connector::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, kServerSender, m_serverSender);
    DDX_Text(dx, kMailbox, m_mailbox);
    DDX_Text(dx, kPassword, m_password);
    DDX_Text(dx, kPort, m_port);
    DDX_Text(dx, kServer, m_server);
    DDX_Check(dx, kEnable, m_enable);
    DDX_Control(dx, kSpin, m_spin);
    DDX_Text(dx, kScanTime, m_scanTime);
    DDX_Check(dx, kSecure, m_secure);
}

BOOL CPageConfigPOP3Connector::OnInitDialog()
{
    BOOL result = CPropertyPage::OnInitDialog();
    // The scan time's spin control allows 1 to 120.
    m_spin.SetRange32(1, 120);
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return result;
    m_serverSender = config->GetServerSender();
    m_mailbox = config->GetPop3Mailbox();
    m_password = config->GetPop3Password();
    m_port = config->m_pop3Port.load();
    m_server = config->GetPop3Server();
    m_enable = config->m_pop3Enable.load() ? 1 : 0;
    m_scanTime = config->m_scanTime.load();
    m_secure = config->m_pop3Secure.load() ? 1 : 0;
    // The login method has no control. It is kept from the load and written back unchanged by
    // Save.
    m_loginMethod = config->m_pop3LoginMethod.load();
    UpdateData(FALSE);
    // OnEnableToggled reads the controls, so it must follow UpdateData(FALSE).
    OnEnableToggled();
    return TRUE;
}

void CPageConfigPOP3Connector::OnEnableToggled()
{
    UpdateData(TRUE);
    // Every connector field, together with three controls known only by number, follows the enable
    // box.
    for (int id : {1023, kServer, kPort, kMailbox, kPassword, kServerSender, 1022, 1072, kScanTime, kSpin, kSecure})
        if (CControl *control = GetDlgItem(id))
            control->EnableWindow(m_enable ? TRUE : FALSE);
}

void CPageConfigPOP3Connector::OnMailboxFocus()
{
    // The balloon's title is cut to 1024 characters and its text to 2048.
    if (auto *edit = GetDlgItemAs<CEdit>(kMailbox))
        edit->ShowBalloonTip(UiLoadString(kTipTitle).substr(0, 1024), UiLoadString(kTipText).substr(0, 2048),
                             TTI_WARNING);
}

// Returns FALSE so a check can return its result directly and keep the user on the page.
BOOL CPageConfigPOP3Connector::Refuse(UINT text, int id)
{
    MessageBox(UiLoadString(text), "", MB_OK | MB_ICONEXCLAMATION);
    GotoDlgCtrl(GetDlgItem(id));
    return FALSE;
}

BOOL CPageConfigPOP3Connector::OnKillActive()
{
    // An empty port is given "0" so the field holds a number when read; CheckPort then judges it.
    if (GetDlgItemText(kPort).empty())
        SetDlgItemText(kPort, "0");
    // An empty scan time is saved as 1, so it cannot keep the user here.
    if (!ReadControls())
        return FALSE;
    // With the connector off, no field is checked.
    if (!m_enable)
        return TRUE;
    if (!IsValidHostName(m_server))
        return Refuse(kBadServer, kServer);
    if (!CheckPort(this, kPort, m_port, kDefaultPort))
        return FALSE;
    if (!HasLetterOrDigit(m_mailbox))
        return Refuse(kBadMailbox, kMailbox);
    // A blank password is allowed only when the user answers Yes; otherwise the focus goes to it.
    if (Trim(m_password).empty() &&
        MessageBox(UiLoadString(kEmptyPassword), "", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        GotoDlgCtrl(GetDlgItem(kPassword));
        return FALSE;
    }
    if (!IsValidSender(m_serverSender))
        return Refuse(kBadSender, kServerSender);
    return TRUE;
}

void CPageConfigPOP3Connector::OnOK()
{
    // OK saves through the same Save as the apply.
    Save();
}

BOOL CPageConfigPOP3Connector::ReadControls()
{
    // A blank scan time is filled with "1" before the controls are read.
    if (Trim(GetDlgItemText(kScanTime)).empty())
        SetDlgItemText(kScanTime, "1");
    return UpdateData(TRUE);
}

/*
 * Save - the settings into the configuration of the sheet's server. FALSE
 * when the controls do not read, or the configuration could not be loaded
 * or saved (warned here).
 */
BOOL CPageConfigPOP3Connector::Save()
{
    if (!ReadControls())
        return FALSE;
    // A scan time read after the fill is kept within 1..kMaxScanTime.
    m_scanTime = std::clamp(m_scanTime, 1, kMaxScanTime);
    CMtaConfig *config = LoadPageConfigForSave(this, "POP3 connector");
    if (!config)
        return FALSE;
    // Taken from the configuration just loaded, not from the page's opening state.
    bool wasEnabled = config->m_pop3Enable.load() != 0;
    // The mail's recipients are resolved at the POP3 server only while the
    // connector collects from there.
    if (!m_enable && wasEnabled)
        config->m_aliasAtServer = 1;
    else if (m_enable && !wasEnabled)
        config->m_aliasAtServer = 0;
    config->SetPop3Server(m_server.c_str());
    config->SetPop3Mailbox(m_mailbox.c_str());
    config->SetPop3Password(m_password.c_str());
    config->m_pop3Port = m_port;
    config->m_pop3LoginMethod = m_loginMethod;
    config->m_pop3Secure = m_secure ? 1 : 0;
    config->m_pop3Enable = m_enable ? 1 : 0;
    config->m_scanTime = m_scanTime;
    config->SetServerSender(m_serverSender.c_str());
    // Saved and warned in two steps: WarnConfigNotSaved names the POP3 settings and the sheet's
    // server.
    if (!SavePageConfig(this, config)) {
        WarnConfigNotSaved(this, "POP3 connector");
        return FALSE;
    }
    return TRUE;
}

std::string CPageConfigPOP3Connector::TestAccount()
{
    pop3maildrop_c connector;
    // Stays the connect failure unless the connection succeeds and only the disconnect fails.
    int failed = kConnectFailed;
    if (connector.connect(m_mailbox.c_str(), m_password.c_str(), m_server.c_str(), static_cast<UINT>(m_port),
                          m_secure ? TRUE : FALSE) == kPop3Ok) {
        if (connector.disconnect() == kPop3Ok)
            return "";
        failed = kDisconnectFailed;
    }
    // A zeroed 4096-byte buffer for the connector's error text, cut back at its first NUL.
    std::string errorText(kErrorTextSize, '\0');
    connector.geterrortext(errorText.data(), kErrorTextSize);
    errorText.resize(errorText.find('\0'));
    // The failure message carries the port; the server's own text is added only when there is
    // some.
    std::string message = FormatString(failed, m_port);
    if (!errorText.empty())
        message += "\r\n\r\n" + FormatString(kServerSaid, errorText);
    return message;
}

/*
 * OnApply - with the connector enabled, the account is tested before the
 * settings are saved; the user decides what a failed test means.
 */
BOOL CPageConfigPOP3Connector::OnApply()
{
    // When the configuration does not load, no test is run: Save loads it again and shows the
    // failure.
    if (!LoadPageConfig(this))
        return Save();
    // Reads the controls first, so the test uses the values now shown.
    if (!ReadControls())
        return FALSE;
    if (!m_enable)
        return Save();
    for (;;) {
        std::string message;
        {
            // The waiting dialog lives only in this block, so it closes before any message box
            // appears.
            WaitingDialog waiting(GetParentSheet());
            waiting.Show(UiLoadString(kAppName));
            message = TestAccount();
        }
        if (message.empty())
            return Save();
        // Try Again repeats the test, Continue saves despite the failure, and Cancel refuses the
        // apply with the sheet left open.
        switch (MessageBox(message, "", MB_CANCELTRYCONTINUE | MB_ICONEXCLAMATION)) {
        case IDTRYAGAIN:
            continue;
        case IDCONTINUE:
            return Save();
        default:
            return FALSE;
        }
    }
}
