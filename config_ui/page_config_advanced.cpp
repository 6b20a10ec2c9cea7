// page_config_advanced.cpp - the advanced page: loading the two
// pseudo-domains, checking them, and the apply that updates the mail system
// (through the SMTP service's domain store) before the configuration.
#include "config_ui/page_config_advanced.h"

#include "config_ui/page_checks.h"
#include "config_ui/page_config_load.h"
#include "config_ui/sheet_config.h"
#include "helpers/registry_c.h"
#include "platform/core/lasterror.h"
#include "platform/core/textutil.h"
#include "platform/scm/scm_client.h"
#include "platform/ui/data_exchange.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

#include <cstdio>
#include <vector>

namespace {

constexpr size_t kMaxLabelLength = 63;

bool SameDomain(const std::string &a, const std::string &b)
{
    return velt::platform::StrICmpAscii(a.c_str(), b.c_str()) == 0;
}

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string ErrorNumbers(const char *format, HRESULT hr)
{
    char text[256];
    std::snprintf(text, sizeof text, format, hr, static_cast<unsigned>(hr));
    return text;
}

}  // namespace

void CPageConfigAdvanced::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Text(dx, kFaxDomain, m_faxDomain);
    DDX_Text(dx, kSmsDomain, m_smsDomain);
}

BOOL CPageConfigAdvanced::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    On(kBuiltInButton, BN_CLICKED, [this] { OnBuiltInDomains(); });
    CMtaConfig *config = LoadPageConfigOrCancel(this);
    if (!config)
        return TRUE;
    m_faxDomain = m_faxLoaded = config->GetDomainFax();
    m_smsDomain = m_smsLoaded = config->GetDomainSMS();
    UpdateData(FALSE);
    return TRUE;
}

void CPageConfigAdvanced::OnBuiltInDomains()
{
    UpdateData(TRUE);
    m_faxDomain = kDefaultDomainFax;
    m_smsDomain = kDefaultDomainSms;
    UpdateData(FALSE);
}

bool CPageConfigAdvanced::CheckDomain(std::string &domain)
{
    size_t first = domain.find_first_not_of(' ');
    domain = first == std::string::npos ? std::string() : domain.substr(first, domain.find_last_not_of(' ') - first + 1);
    // A name longer than DNS allows would reach the mail system unchecked.
    if (domain.empty() || domain.size() > kMaxDomainLength || domain.find('.') == std::string::npos)
        return false;
    size_t label = 0;
    for (size_t i = 0; i < domain.size(); ++i) {
        char c = domain[i];
        label = c == '.' ? 0 : label + 1;
        if (label > kMaxLabelLength)
            return false;
        if (IsLetterOrDigit(c))
            continue;
        if (c != '-' && c != '.')
            return false;
        if (i == 0 || i + 1 == domain.size() || domain[i - 1] == '.' || domain[i + 1] == '.')
            return false;
    }
    return true;
}

bool CPageConfigAdvanced::IsDefaultDomain(const std::string &domain, bool forAddressSpaces)
{
    if (SameDomain(domain, kDefaultDomainFax) || SameDomain(domain, kDefaultDomainSms))
        return true;
    return !forAddressSpaces && (SameDomain(domain, "fax") || SameDomain(domain, "sms"));
}

BOOL CPageConfigAdvanced::Fail()
{
    m_faxDomain = m_faxLoaded;
    m_smsDomain = m_smsLoaded;
    UpdateData(FALSE);
    return FALSE;
}

BOOL CPageConfigAdvanced::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    if (m_faxDomain == m_faxLoaded && m_smsDomain == m_smsLoaded)
        return pendingDone_ ? SaveDomains(pendingDone_) : CPropertyPage::OnKillActive();
    ServiceLogInfo("%s", std::string(61, '-').c_str());

    // Check the domains.
    if (!CheckDomain(m_faxDomain)) {
        MessageBox(UiLoadString(kBadDomain), "", MB_OK | MB_ICONEXCLAMATION);
        GotoDlgCtrl(GetDlgItem(kFaxDomain));
        return FALSE;
    }
    if (SameDomain(m_faxDomain, m_smsDomain)) {
        MessageBox(UiLoadString(kDomainsEqual), "", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    if (!CheckDomain(m_smsDomain)) {
        MessageBox(UiLoadString(kBadDomain), "", MB_OK | MB_ICONEXCLAMATION);
        GotoDlgCtrl(GetDlgItem(kSmsDomain));
        return FALSE;
    }

    /*
     * The mail system that would be changed is this machine's, not the
     * remote server's: changing it for another server's domains would route
     * mail to the wrong place.
     */
    CSheetConfig *sheet = dynamic_cast<CSheetConfig *>(GetParentSheet());
    if (sheet && sheet->IsRemote()) {
        MessageBox(UiLoadString(kRemoteRefused), "", MB_OK | MB_ICONEXCLAMATION);
        ServiceLogInfo("The domains of a remote server are not changed from here.");
        return Fail();
    }
    if (MessageBox(UiLoadString(kConfirm), "", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return FALSE;

    // The mail system first; the configuration only when it follows.
    UINT done = 0;
    if (!ExchangeInstalled()) {
        if (UpdateSmtpService()) {
            ServiceLogInfo("IIS configuration updated successfully.");
            done = kMetabaseDone;
        } else {
            ServiceLogInfo("IIS configuration was not updated");
        }
    } else if (UpdateConnector()) {
        ServiceLogInfo("Ms Exhange Server configuration updated successfully.");
        done = kConnectorDone;
    } else {
        ServiceLogInfo("Ms Exhange Server configuration was not updated.");
    }
    if (!done)
        return Fail();
    // The configuration names the loaded domains until a save works: a
    // Cancel before that sets the mail system back to them.
    if (!pendingDone_) {
        savedFax_ = m_faxLoaded;
        savedSms_ = m_smsLoaded;
    }
    // The mail system delivers the new domains now: they are the reference
    // for the next change, whatever the save of the configuration does.
    m_faxLoaded = m_faxDomain;
    m_smsLoaded = m_smsDomain;
    return SaveDomains(done);
}

/*
 * SaveDomains - success is reported only once the configuration names the
 * same domains as the mail system; a failure says so and keeps the sheet
 * open, and the next apply tries the save again.
 */
BOOL CPageConfigAdvanced::SaveDomains(UINT done)
{
    ServiceLogInfo("Updating registry values");
    pendingDone_ = done;
    CMtaConfig *config = LoadPageConfigForSave(this, "pseudo-domain");
    if (!config) {
        ServiceLogError("Error in updating registry values");
        return FALSE;
    }
    config->SetDomainFax(m_faxDomain.c_str());
    config->SetDomainSMS(m_smsDomain.c_str());
    if (!SavePageConfig(this, config)) {
        ServiceLogError("Error in updating registry values");
        WarnConfigNotSaved(this, "pseudo-domain");
        return FALSE;
    }
    ServiceLogInfo("Registry values updated successfully");
    pendingDone_ = 0;
    MessageBox(UiLoadString(done), "", MB_OK | MB_ICONINFORMATION);
    return CPropertyPage::OnApply();
}

void CPageConfigAdvanced::OnReset()
{
    if (pendingDone_)
        SetBackToSaved();
    CPropertyPage::OnReset();
}

/*
 * SetBackToSaved - the sheet is cancelled while the mail system delivers
 * domains the configuration does not name (its save failed). The mail
 * system follows the configuration again where it can; where it cannot,
 * the message says which domains it still delivers.
 */
void CPageConfigAdvanced::SetBackToSaved()
{
    ServiceLogInfo("%s", std::string(61, '-').c_str());
    ServiceLogInfo("The domains %s and %s were not saved: the mail system is set back to %s and %s.",
                   m_faxLoaded.c_str(), m_smsLoaded.c_str(), savedFax_.c_str(), savedSms_.c_str());
    bool back = pendingDone_ == kConnectorDone ? RevertConnector() : RestoreSavedStore();
    pendingDone_ = 0;
    if (back) {
        ServiceLogInfo("The mail system delivers the saved domains %s and %s again.", savedFax_.c_str(),
                       savedSms_.c_str());
        m_faxLoaded = savedFax_;
        m_smsLoaded = savedSms_;
        MessageBox(FormatString(kSetBackToSaved, savedFax_ + " and " + savedSms_), "", MB_OK | MB_ICONINFORMATION);
        return;
    }
    ServiceLogError("The mail system could not be set back: it delivers %s and %s, the configuration names %s and %s.",
                    m_faxLoaded.c_str(), m_smsLoaded.c_str(), savedFax_.c_str(), savedSms_.c_str());
    MessageBox(FormatString(kNotSetBack, m_faxLoaded + " and " + m_smsLoaded), "", MB_OK | MB_ICONEXCLAMATION);
}

bool CPageConfigAdvanced::ExchangeInstalled()
{
    for (const char *path : kExchangeKeys) {
        velthlps::registry_c key;
        if (key.open(path, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr)))
            return true;
    }
    return false;
}

bool CPageConfigAdvanced::SmtpServiceInstalled()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, kSmtpService, SERVICE_QUERY_CONFIG) : nullptr;
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    bool known = service && QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data()),
                                                static_cast<DWORD>(buffer.size()), &needed);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    if (!known)
        ServiceLogError("The service %s could not be queried (error %u).", kSmtpService, GetLastError());
    return known;
}

/*
 * UpdateSmtpService - the alias domain keys of the SMTP service's store
 * follow the domains. The store is saved and backed up first; any failure
 * after that restores the backup, and the object is released on every path.
 */
bool CPageConfigAdvanced::UpdateSmtpService()
{
    ServiceLogInfo("Starting metabase update process");
    if (!SmtpServiceInstalled())
        return false;
    if (!OpenMetabase()) {
        MessageBox(m_lastError, "", MB_OK | MB_ICONEXCLAMATION);
        ServiceLogError("Error: Could not open COM object.");
        return false;
    }
    m_metabase->SaveData();
    HRESULT hr = m_metabase->Backup(u"", 0, MD_BACKUP_OVERWRITE);
    if (FAILED(hr)) {
        MessageBox(ErrorNumbers("Error in Backuping IIS metabase: %d (%#x)\n", hr), "", MB_OK | MB_ICONEXCLAMATION);
        ServiceLogError("%s", ErrorNumbers("Error in Backuping IIS: %d (%#x)", hr).c_str());
    }
    // The store still agrees with the configuration unless a save is
    // pending: keep that state apart for a Cancel after a failed save.
    if (!pendingDone_) {
        HRESULT saved = m_metabase->Backup(kSavedBackup, 0, MD_BACKUP_OVERWRITE);
        savedBackup_ = SUCCEEDED(saved);
        if (!savedBackup_)
            ServiceLogError("%s",
                            ErrorNumbers("The domain store as saved could not be backed up: %d (%#x)", saved).c_str());
    }

    // A key that does not open fails the update like any later step.
    if (FAILED(OpenDomainKey())) {
        RevertSmtpService();
        ReleaseMetabase();
        return false;
    }

    // A new domain that the service has as a domain of its own: ask first.
    bool faxOwn = !IsAliasDomain(m_faxDomain), smsOwn = !IsAliasDomain(m_smsDomain);
    if (faxOwn || smsOwn) {
        std::string question = faxOwn && smsOwn ? UiLoadString(kNotAliasBoth)
                                                : FormatString(kNotAliasOne, faxOwn ? m_faxDomain : m_smsDomain);
        if (MessageBox(question, "", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            ServiceLogInfo("User does not want to use a non alias domain");
            ReleaseMetabase();
            return false;
        }
        ServiceLogInfo("User want to use a not alias domain");
    }

    hr = UpdateBothDomains();
    CloseMetabaseKey();
    if (FAILED(hr))
        RevertSmtpService();
    ReleaseMetabase();
    return SUCCEEDED(hr);
}

void CPageConfigAdvanced::RevertSmtpService()
{
    CloseMetabaseKey();
    MessageBox(UiLoadString(kMetabaseFailed) + m_lastError, "", MB_OK | MB_ICONEXCLAMATION);
    ServiceLogInfo("IIS metabase will be reverted to a working state");
    HRESULT hr = m_metabase->Restore(u"", 0, 0);
    if (FAILED(hr)) {
        MessageBox(ErrorNumbers("Unable to restore: %d (%#x)\n", hr), "", MB_OK | MB_ICONEXCLAMATION);
        ServiceLogError("%s", ErrorNumbers("Error. Unable to restore: %d (%#x)", hr).c_str());
    } else {
        ServiceLogInfo("Successful Reverted");
    }
    MessageBox(UiLoadString(kMetabaseReverted), "", MB_OK | MB_ICONINFORMATION);
}

/*
 * RestoreSavedStore - the store back to its backup of the saved domains;
 * the restore writes the store's file and its transport list.
 */
bool CPageConfigAdvanced::RestoreSavedStore()
{
    if (!savedBackup_) {
        ServiceLogError("There is no backup of the domain store as saved.");
        return false;
    }
    if (!OpenMetabase())
        return false;
    HRESULT hr = m_metabase->Restore(kSavedBackup, 0, 0);
    if (FAILED(hr))
        ServiceLogError("%s", ErrorNumbers("Error. Unable to restore: %d (%#x)", hr).c_str());
    else
        ServiceLogInfo("Successful Reverted");
    ReleaseMetabase();
    return SUCCEEDED(hr);
}
