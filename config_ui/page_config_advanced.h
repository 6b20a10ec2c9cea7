// page_config_advanced.h - the advanced page: the fax and SMS pseudo-domains
// and how the mail system delivers them into SinkDrop (dialog template 112).
//
// The page edits "DomainFax" and "DomainSMS" of the configuration. On
// apply, when a domain changed and both pass CheckDomain (and differ,
// without regard to case), the user confirms (string 512) and the mail
// system is updated first:
//   - without an Exchange server (none of kExchangeKeys opens): the SMTP
//     service's domain store (platform/metabase) keeps one alias domain key
//     per pseudo-domain under "/LM/SmtpSvc/1/Domain": the key of the old
//     domain is renamed, added or deleted as UpdateDomain says; the store is
//     backed up first and restored when anything fails;
//   - with one: the connector tool (kConnectorTool in the program folder,
//     or m_connectorTool) is run with an argument vector to update ("-u")
//     or, on exit code 2, create ("-c") the connector "VeltQuorvel".
// Only then are the domains saved to the configuration of the sheet's
// server, and the success (string 506 or 507) is shown once they are. A
// failure of the mail system puts the loaded domains back into the edits
// and keeps the sheet open (0). When the mail system took the domains but
// the configuration could not be loaded or saved, that is logged and shown
// (kConfigNotLoadedForSaveString, kConfigNotSavedString), the sheet stays
// open with the new domains (now the loaded ones, as the mail system has
// them), and the next apply saves them. Cancel while such a save is still
// pending sets the mail system back to the domains the configuration names
// (the saved ones): the domain store is restored from the backup kept
// under kSavedBackup when the first of those applies began (which rewrites
// the transport list), the connector is updated with the saved domains'
// address spaces; string 514 says so, or string 515 that the mail system
// could not be set back and still delivers the new domains. A remote sheet
// refuses a change of the domains (string 513): the mail system updated
// would be this machine's.
// Every step is logged in the service log. All calls on the UI thread.
#pragma once

#include "platform/metabase/admin_base.h"
#include "platform/ui/property_sheet.h"

#include <string>

class CPageConfigAdvanced : public CPropertyPage {
public:
    static constexpr UINT IDD = 112;
    static constexpr int kFaxDomain = 1060;
    static constexpr int kSmsDomain = 1061;
    static constexpr int kBuiltInButton = 1065;
    // Strings of the resource library.
    static constexpr UINT kDomainsEqual = 500;
    static constexpr UINT kConnectorFailed = 501;
    static constexpr UINT kBadDomain = 502;
    static constexpr UINT kConnectorDone = 506;
    static constexpr UINT kMetabaseDone = 507;
    static constexpr UINT kMetabaseReverted = 508;
    static constexpr UINT kNotAliasOne = 509;
    static constexpr UINT kNotAliasBoth = 510;
    static constexpr UINT kMetabaseFailed = 511;
    static constexpr UINT kConfirm = 512;
    static constexpr UINT kRemoteRefused = 513;
    static constexpr UINT kSetBackToSaved = 514;
    static constexpr UINT kNotSetBack = 515;

    static constexpr const char *kDomainKey = "/LM/SmtpSvc/1/Domain";
    // The backup of the domain store as it was while the configuration
    // named the same domains (the default backup is the one of each apply).
    static constexpr const char16_t *kSavedBackup = u"saved";
    static constexpr const char *kSmtpService = "SMTPSVC";
    static constexpr const char *kConnectorName = "VeltQuorvel";
    static constexpr const char *kConnectorTool = "zqconnector";
    static constexpr const char *kConnectorLog = "zqconnector.log";
    static constexpr const char *kExchangeKeys[3] = {"SOFTWARE\\Microsoft\\Exchange\\v8.0",
                                                      "SOFTWARE\\Microsoft\\ExchangeServer\\v14",
                                                      "SOFTWARE\\Microsoft\\ExchangeServer\\v15"};
    // Exit codes of the connector tool.
    static constexpr DWORD kConnectorOk = 0;
    static constexpr DWORD kConnectorMissing = 2;
    // Longest domain name (characters).
    static constexpr size_t kMaxDomainLength = 253;

    CPageConfigAdvanced() : CPropertyPage(IDD) {}
    ~CPageConfigAdvanced() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnApply() override;
    // OnReset - Cancel: a save still pending sets the mail system back.
    void OnReset() override;

    // CheckDomain - trims blanks at both ends of `domain` (in place) and
    // says whether it is a domain name the page accepts: not empty, at most
    // kMaxDomainLength characters, with a "."; names between dots of at
    // most 63 characters; only letters A-Z/a-z, digits, "-" and "."; no "-"
    // or "." first or last; no "." beside a "-" or ".".
    static bool CheckDomain(std::string &domain);
    // IsDefaultDomain - one of the built-in pseudo-domains (without regard
    // to case), or, unless `forAddressSpaces`, the bare word "fax" or "sms".
    static bool IsDefaultDomain(const std::string &domain, bool forAddressSpaces = false);
    // AddressSpaces - the connector's address spaces for the two domains.
    static std::string AddressSpaces(const std::string &fax, const std::string &sms);

    /*
     * The domain store's operations. They use m_metabase and the key
     * m_domainKey opened by OpenDomainKey; each logs what it does and keeps
     * the text of a failure in m_lastError. Results: 1/0 where a BOOL, else
     * S_OK or the failing HRESULT.
     */
    BOOL OpenMetabase();
    HRESULT OpenDomainKey();
    BOOL IsAliasDomain(const std::string &domain);
    HRESULT SetAliasKeyData(const std::string &domain);
    HRESULT AddMetabaseKey(const std::string &domain);
    HRESULT RenameMetabaseKey(const std::string &oldDomain, const std::string &newDomain);
    HRESULT DeleteMetabaseKey(const std::string &domain);
    void CloseMetabaseKey();
    // ReleaseMetabase - save the store and release the object.
    void ReleaseMetabase();
    // UpdateDomain - bring the store from the old to the new domain (domains
    // that differ in case only are the same domain: nothing changes).
    HRESULT UpdateDomain(const std::string &oldDomain, const std::string &newDomain);
    // UpdateBothDomains - the fax domain, then the SMS domain, from the
    // loaded copies to the edits' domains.
    HRESULT UpdateBothDomains();

    std::string m_faxDomain;
    std::string m_smsDomain;
    std::string m_lastError;
    std::string m_message;
    std::string m_faxLoaded;
    std::string m_smsLoaded;
    ULONG m_releaseResult = 0;
    IMSAdminBase *m_metabase = nullptr;
    METADATA_HANDLE m_domainKey = 0;
    // The connector tool's full path ("" : kConnectorTool in the program
    // folder).
    std::string m_connectorTool;

private:
    // The two ways of updating the mail system; true when it was updated.
    bool UpdateSmtpService();
    bool UpdateConnector();
    // RevertSmtpService - after a failed update: tell, restore the backup.
    void RevertSmtpService();
    // SetBackToSaved - at Cancel with a save pending: the mail system back
    // to savedFax_ / savedSms_ (RestoreSavedStore or RevertConnector, each
    // true when it was), and the message that says what became of it.
    void SetBackToSaved();
    bool RestoreSavedStore();
    bool RevertConnector();
    // RunConnector - run the tool with `verb` ("-u" or "-c"); false when it
    // could not be started, else its exit code in *exitCode.
    bool RunConnector(const char *verb, const std::string &addressSpaces, DWORD *exitCode);
    bool SmtpServiceInstalled();
    static bool ExchangeInstalled();
    // Fail - what every failed apply ends with: the loaded domains back in
    // the edits; 0.
    BOOL Fail();
    // SaveDomains - the domains into the configuration after the mail
    // system took them; `done` (506 or 507) is shown once they are saved.
    // FALSE, with the save left pending, when the configuration could not
    // be loaded or saved.
    BOOL SaveDomains(UINT done);
    UINT pendingDone_ = 0;  // the success still to show once the save works
    // While a save is pending: the domains the configuration still names,
    // and whether the domain store's state for them is kept (kSavedBackup).
    std::string savedFax_;
    std::string savedSms_;
    bool savedBackup_ = false;
    void OnBuiltInDomains();
    std::string ConnectorTool() const;
    // DefaultSmtpDomain - the SMTP service's default domain ("" if none).
    std::string DefaultSmtpDomain();
};
