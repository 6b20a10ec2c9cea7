// public_contacts_ews_dlg.cpp - discovery, connection test and the settings
// block of the web-services contacts.
#include "config_ui/public_contacts_ews_dlg.h"
#include "config_ui/page_checks.h"

#include "platform/com/comerror.h"
#include "platform/ews/ews_client.h"
#include "platform/ui/data_exchange.h"
#include "service/db/scrambler.h"
#include "service/service_log.h"

#include <cstdint>

namespace {

// Edits the web-services settings of the public contacts in one of two modes. Discovery needs only
// an address and resolves the service from it; manual takes server, user and password. The two
// arrays list the controls enabled in each mode. The dialog holds a reference to the caller's
// settings block and writes it only in OnOK, after Discover or TestSettings has succeeded for the
// chosen mode. The password is kept in its stored scrambled form and scrambled anew only when
// m_passwordChanged shows the user typed one.
constexpr int kDiscoveryControls[] = {1104, CPublicContactsEWS_DLG::kAddress, 1106,
                                      CPublicContactsEWS_DLG::kServiceShown, CPublicContactsEWS_DLG::kDiscover};
constexpr int kManualControls[] = {1109, CPublicContactsEWS_DLG::kServer, 1105, CPublicContactsEWS_DLG::kUser,
                                   1108, CPublicContactsEWS_DLG::kPassword, CPublicContactsEWS_DLG::kTest};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool IsDiscoveryAddress(const std::string &address)
{
    static const std::string kForbidden = " ()<>,;:\\\"[]";
    // Any of these characters anywhere refuses the address. Because a space is among them, only
    // tabs and other blanks can still be trimmed from the ends before HasOneInnerAt checks the
    // rest.
    if (address.find_first_of(kForbidden) != std::string::npos)
        return false;
    size_t first = 0, last = address.size();
    while (first < last && IsBlank(address[first]))
        ++first;
    while (last > first && IsBlank(address[last - 1]))
        --last;
    return HasOneInnerAt(address.substr(first, last - first));
}

CPublicContactsEWS_DLG::CPublicContactsEWS_DLG(PublicContactsSettingsBlock &settings, CDialog *parent)
    : CDialog(IDD, parent), settings_(settings)
{
    On(kDiscovery, BN_CLICKED, [this] { UpdateControls(); });
    On(kManual, BN_CLICKED, [this] { UpdateControls(); });
    On(kDiscover, BN_CLICKED, [this] { Discover(); });
    On(kTest, BN_CLICKED, [this] { TestSettings(); });
    On(kPassword, EN_CHANGE, [this] { m_passwordChanged = true; });
}

void CPublicContactsEWS_DLG::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kAddress, m_addressEdit);
    DDX_Control(dx, kUser, m_userEdit);
    DDX_Control(dx, kPassword, m_passwordEdit);
    DDX_Control(dx, kServer, m_serverEdit);
    DDX_Radio(dx, kDiscovery, m_mode);
    DDX_Text(dx, kAddress, m_address);
    DDX_Text(dx, kUser, m_user);
    DDX_Text(dx, kPassword, m_password);
    DDX_Text(dx, kServer, m_server);
}

BOOL CPublicContactsEWS_DLG::OnInitDialog()
{
    // Both the discovery address and the manual user start from the stored user name.
    m_address = m_user = settings_.userName;
    m_server = settings_.server;
    m_password = settings_.password;
    m_passwordChanged = false;
    // Any stored mode other than 1 opens in discovery mode.
    m_mode = settings_.mode == 1 ? 1 : 0;
    BOOL result = CDialog::OnInitDialog();
    for (CEdit *edit : {&m_addressEdit, &m_userEdit, &m_serverEdit})
        edit->SetLimitText(kTextMax);
    m_passwordEdit.SetLimitText(kPasswordMax);
    UpdateControls();
    // In discovery mode with a stored address, discovery runs at once so the service is shown on
    // open.
    if (m_mode == 0 && !settings_.userName.empty())
        Discover();
    return result;
}

void CPublicContactsEWS_DLG::UpdateControls()
{
    // The radio is read first so the help text and the enabled controls follow the current click.
    UpdateData(TRUE);
    bool discovery = m_mode != 1;
    SetDlgItemText(kHelpText, UiLoadString(discovery ? kHelpDiscovery : kHelpManual));
    for (int id : kDiscoveryControls)
        if (CControl *c = GetDlgItem(id))
            c->EnableWindow(discovery);
    for (int id : kManualControls)
        if (CControl *c = GetDlgItem(id))
            c->EnableWindow(!discovery);
}

bool CPublicContactsEWS_DLG::Discover()
{
    if (!UpdateData(TRUE))
        return false;
    if (!IsDiscoveryAddress(m_address)) {
        MessageBox(UiLoadString(kBadAddress), "", MB_OK | MB_ICONEXCLAMATION);
        // The refused address is focused and selected in full so the user can retype it.
        GotoDlgCtrl(&m_addressEdit);
        m_addressEdit.SetSel(0, -1);
        return false;
    }
    SetDlgItemText(kServiceShown, UiLoadString(kDiscovering));
    try {
        CEwsClient client;
        std::string service = client.Discover(m_address, m_discoveryUrl);
        // The returned service replaces the in-progress text. On a ComError the label is cleared
        // and false is returned.
        SetDlgItemText(kServiceShown, service);
        return true;
    } catch (const ComError &e) {
        ServiceLogError("OnDiscover (Error: %08lx)", static_cast<unsigned long>(static_cast<uint32_t>(e.Error())));
    }
    SetDlgItemText(kServiceShown, "");
    return false;
}

bool CPublicContactsEWS_DLG::TestSettings()
{
    if (!UpdateData(TRUE))
        return false;
    // An untouched password is still scrambled as stored and is unscrambled for the test; a typed
    // one is used as typed.
    std::string password = m_passwordChanged ? m_password : UnscrambleString(m_password);
    UINT answer = kTestFailed;
    try {
        CEwsClient client;
        client.Open(1, m_user, m_server, password);
        // Zero from TestConnection passes; any other result, or an access-denied error, is shown
        // as a refusal. Any other error is shown as a failure.
        answer = client.TestConnection() == 0 ? kTestPassed : kTestRefused;
    } catch (const ComError &e) {
        ServiceLogError("OnTest (Error: %08lx) %s", static_cast<unsigned long>(static_cast<uint32_t>(e.Error())),
                        e.DescriptionA().c_str());
        answer = e.Error() == E_ACCESSDENIED ? kTestRefused : kTestFailed;
    }
    MessageBox(UiLoadString(answer), "", MB_OK | (answer == kTestPassed ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
    return answer == kTestPassed;
}

void CPublicContactsEWS_DLG::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    bool discovery = m_mode != 1;
    // A typed password longer than the scrambled field holds would be cut.
    if (!discovery && m_passwordChanged && m_password.size() > kPasswordMax) {
        GotoDlgCtrl(&m_passwordEdit);
        return;
    }
    // OK runs the check of the chosen mode again, and a failure keeps the dialog open.
    if (discovery ? !Discover() : !TestSettings())
        return;
    if (discovery) {
        // Discovery stores the address as the user name and clears the password.
        settings_.mode = 0;
        settings_.userName = m_address;
        settings_.password.clear();
    } else {
        settings_.mode = 1;
        settings_.userName = m_user;
        // An unchanged password keeps its stored scrambled value.
        if (m_passwordChanged)
            settings_.password = ScrambleString(m_password);
    }
    // The server is written in both modes, so in discovery mode whatever the disabled server box
    // holds is stored too.
    settings_.server = m_server;
    EndDialog(IDOK);
}
