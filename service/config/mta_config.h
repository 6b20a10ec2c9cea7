// mta_config.h - IMtaConfig/CMtaConfig, the one settings object of the MTA.
//
// CMtaConfig gathers the settings of the server's e-mail side from the
// registry (HKLM "SOFTWARE\Veltcomm\Quorvel\Config" and its "E2FG" key), from
// the server database's named settings ("IZQ_..."), and from two database
// tables ("archiveconnections", "publiccontactssettings"); it writes them
// back, and exports them to / imports them from "remclient.ini" beside the
// program. Missing values fall back to fixed defaults and out-of-range
// values are replaced, never refused.
//
// Threads. The application owns one object and hands it to every worker and
// to the configuration pages. Every worker calls Load at the start of each
// pass, so loads run concurrently with readers on other threads:
//   - string settings, the reports sender and the public-contacts block are
//     read and written through the getters and setters, which copy under the
//     configuration lock; Load, Save, ReadIni, Init and Uninit hold the lock
//     for their whole run, so loads are serialised;
//   - integer settings are public atomic fields: any thread may read or
//     assign one at any time and never sees a torn value (a reader may see
//     some fields of a load in progress and others from before).
//
// Failures: Init returns an HRESULT; Load, Save and ReadIni return 1 or 0.
// Database failures are logged with the operation's name and the HRESULT
// (see the .cpp for the texts); nothing is thrown to the caller.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "helpers/logging_handler.h"
#include "helpers/stringw_c.h"
#include "platform/com/unknown.h"
#include "platform/serverdb/veltdb.h"
#include "service/db/public_contacts_settings.h"

// SMTP authentication mechanisms as the SMTP component numbers them; the
// number is what the flag word's bit 18 stands for.
constexpr LONG kSmtpAuthUserPassword = 0;
constexpr LONG kSmtpAuthCramMd5 = 2;

// The product's own (built-in) fax and SMS pseudo-domains, used when none
// is configured.
constexpr char kDefaultDomainFax[] = "fax.quorvel";
constexpr char kDefaultDomainSms[] = "sms.quorvel";

// Bits of the stored flag word "IZQ_Flags" (bit 0 least significant). They
// are stored in every server's database: they cannot change.
enum MtaFlagBit : int {
    kFlagOcrInbound1 = 4,
    kFlagPop3Enable = 10,
    kFlagPop3Login1 = 11,
    kFlagPop3Login2 = 12,
    kFlagOcrInbound2 = 13,
    kFlagDoAlternateFormat = 15,
    kFlagSmtpSecureAuto = 16,
    kFlagSmtpAuthRequired = 17,
    kFlagSmtpAuthCramMd5 = 18,
    kFlagMailArchive1 = 19,
    kFlagMailArchive2 = 20,
    kFlagMailArchive3 = 21,
    kFlagMailArchive4 = 22,
    kFlagPop3Secure = 24,
    kFlagSmtpStartTls = 29,
};

class IMtaConfig {
public:
    // Init - connects to the server database and reads the mode values of
    // the Config key. S_OK, or the HRESULT of the failing step.
    virtual HRESULT Init() = 0;
    // Uninit - closes the database and releases the settings interface.
    virtual void Uninit() = 0;
    // Load - reads every setting; server null or empty for this machine, or
    // a server name (the registry is then not read). 1 on success, else 0.
    virtual BOOL Load(const char *server) = 0;
    // Save - writes the settings back, then exports "remclient.ini" beside
    // the program; the result of writing the settings (1 or 0).
    virtual BOOL Save(const char *server) = 0;
    // GetUndeliverableFolder - the incoming folder's "undeliverable" folder.
    virtual std::string GetUndeliverableFolder() = 0;
    // IsADMode - 1 when "UserMode" was 1 or 2 at Init, else 0.
    virtual BOOL IsADMode() = 0;
    // GetDatabase - the database interface with a reference added (null
    // when there is none); S_OK, or E_POINTER / the query's HRESULT.
    virtual HRESULT GetDatabase(IVeltDb **out) = 0;
    virtual ~IMtaConfig() = default;
    // ReadIni - imports an INI file (besideProgram: the path is a file name
    // beside the program). 1 when the file opened and every section and
    // value was read (missing ones read as their defaults), else 0.
    virtual BOOL ReadIni(const char *path, BOOL besideProgram) = 0;
};

// PublicContactsHooks - how the configuration reaches the process-wide
// public-contacts lookup object: whether one exists, make one for a
// settings block (replacing the previous one), and delete it. Each may be
// empty: then none exists and nothing is made or deleted.
struct PublicContactsHooks {
    std::function<bool()> exists;
    std::function<void(const PublicContactsSettingsBlock &)> create;
    std::function<void()> destroy;
};

class CMtaConfig : public IMtaConfig {
public:
    // CMtaConfig - settings at their initial values; log may be null (no
    // log lines) and must outlive the object.
    explicit CMtaConfig(ILogInterface *log = nullptr);
    ~CMtaConfig() override;
    CMtaConfig(const CMtaConfig &) = delete;
    CMtaConfig &operator=(const CMtaConfig &) = delete;

    HRESULT Init() override;
    void Uninit() override;
    BOOL Load(const char *server) override;
    BOOL Save(const char *server) override;
    std::string GetUndeliverableFolder() override;
    BOOL IsADMode() override;
    HRESULT GetDatabase(IVeltDb **out) override;
    BOOL ReadIni(const char *path, BOOL besideProgram) override;
    // WriteIni - exports to an INI file (path as for ReadIni); 1, or 0 when
    // a section could not be selected.
    BOOL WriteIni(const char *path, BOOL besideProgram);

    // SetPublicContactsHooks - replaces the hooks (call before Load).
    void SetPublicContactsHooks(PublicContactsHooks hooks);

    // String settings: each getter returns a copy taken under the lock,
    // each setter assigns under the lock.
    std::string GetInDir();
    std::string GetOutDir();
    std::string GetBaseDir();
    std::string GetAlternateDbPath();
    std::string GetXmlApiFolder();
    std::string GetPop3Server();
    std::string GetSmtpServer();
    std::string GetPop3Mailbox();
    std::string GetPop3Password();
    std::string GetServerSender();
    std::string GetDomainFax();
    std::string GetDomainSMS();
    std::string GetFieldSeparators();
    std::string GetMailArchiveAddress();
    std::string GetOcrOutboundPath();
    std::string GetSmtpAccount();
    std::string GetSmtpPassword();  // plain text
    velthlps::stringw_c GetReportsSender();
    PublicContactsSettingsBlock GetPublicContactsSettings();

    void SetPop3Server(const char *value);
    void SetSmtpServer(const char *value);
    void SetPop3Mailbox(const char *value);
    void SetPop3Password(const char *value);
    void SetServerSender(const char *value);
    void SetDomainFax(const char *value);
    void SetDomainSMS(const char *value);
    void SetMailArchiveAddress(const char *value);
    void SetSmtpAccount(const char *value);
    void SetSmtpPassword(const char *value);  // plain text; stored scrambled
    void SetOcrOutboundPath(const char *value);
    void SetReportsSender(const char16_t *value);

    // Integer settings. Registry, Config key:
    std::atomic<LONG> m_advancedSettings{0};        // "AdvancedSettings"
    std::atomic<LONG> m_installMode{0};             // "InstallMode"; 3: POP3 is the mail source
    std::atomic<LONG> m_enableRtfCoverPages{0};     // "EnableRTFCoverPages"
    std::atomic<LONG> m_noLoopHeaders{0};           // "NoLoopHeaders"
    std::atomic<LONG> m_noLoopCheck{0};             // "NoLoopCheck"
    std::atomic<LONG> m_noQuotedAddressSpec{0};     // "NoQuotedAddressSpec"
    std::atomic<LONG> m_autoRouteNormalizeNumbers{0};  // "AutoRouteNormalizeNumbers"
    std::atomic<LONG> m_userMode{0};                // "UserMode" (read by Init)
    std::atomic<LONG> m_sourceArchive{0};           // "SourceArchive" (read by Init)
    // Registry, E2FG key:
    std::atomic<LONG> m_scanTime{1};                // "scantime", at least 1
    std::atomic<LONG> m_deleteFromServer{1};        // "deletefromserver"
    std::atomic<LONG> m_aliasAtServer{0};           // "aliasatserver"
    std::atomic<LONG> m_lotusNotes{0};              // "lotusnotes"
    std::atomic<LONG> m_alternateMailer{0};         // "alternatemailer"
    std::atomic<LONG> m_processUndeliverableTime{5};  // "processundeliverabletime", minutes, 1..7200
    // Server database settings:
    std::atomic<LONG> m_flags{0};                   // "IZQ_Flags" as last loaded
    std::atomic<LONG> m_pop3Port{110};              // "IZQ_QLX_POP3port"
    std::atomic<LONG> m_smtpPort{25};               // "IZQ_QLX_SMTPport"
    std::atomic<LONG> m_archiveAltFormat{0};        // "IZQ_DLE_altfrmt"
    std::atomic<LONG> m_preferredFormat{0};         // "IZQ_rsa_bdyfrmt"
    std::atomic<LONG> m_mailArchiveAltFormat{0};    // "IZQ_MA_altfrmt"
    std::atomic<LONG> m_ocrOutboundFlags{0};        // "IZQ_OCR_Outbound_flags"
    std::atomic<LONG> m_ocrOutboundMaxPages{0};     // "IZQ_OCR_Outbound_maxpages"
    std::atomic<LONG> m_ocrScannedPages{0};         // "IZQ_OCR_ScnPgs"
    std::atomic<LONG> m_publicContactsEnabled{0};   // "IZQ_PublicContacts_enabled"
    // Fields of the flag word (see MtaFlagBit):
    std::atomic<LONG> m_pop3Enable{0};
    std::atomic<LONG> m_pop3LoginMethod{0};         // 0, 1 or 2
    std::atomic<LONG> m_doAlternateFormat{0};
    std::atomic<LONG> m_smtpSecureAuto{0};
    std::atomic<LONG> m_smtpStartTls{0};
    std::atomic<LONG> m_smtpSecured{0};             // bit 16 or bit 29; when 0, Save clears both
    std::atomic<LONG> m_smtpAuthRequired{0};
    std::atomic<LONG> m_smtpAuthMechanism{kSmtpAuthUserPassword};  // or kSmtpAuthCramMd5
    std::atomic<LONG> m_mailArchiveOption1{0};      // bit 19
    std::atomic<LONG> m_mailArchiveOption2{0};      // bit 20
    std::atomic<LONG> m_mailArchiveOption3{0};      // bit 21
    std::atomic<LONG> m_mailArchiveOption4{0};      // bit 22
    std::atomic<LONG> m_pop3Secure{0};
    std::atomic<LONG> m_ocrInboundOption1{0};       // bit 4
    std::atomic<LONG> m_ocrInboundOption2{0};       // bit 13
    // Database tables:
    std::atomic<LONG> m_archiveEnabled{0};
    std::atomic<LONG> m_archiverEnabled{0};

private:
    BOOL LoadConfig(const char *server);
    BOOL SaveConfig(const char *server);
    bool ReadRegistry();
    bool LoadArchiveConnections();
    bool LoadPublicContactsSettings();
    LONG ReadLong(const char16_t *field);
    std::string ReadString(const char16_t *field);
    void WriteLong(const char16_t *field, LONG value);
    void WriteString(const char16_t *field, const std::string &value);
    BOOL WriteIniLocked(const char *path, BOOL besideProgram);
    std::string Copy(const std::string &field);
    void Assign(std::string &field, const char *value);

    ILogInterface *log_;
    std::mutex lock_;  // the configuration lock
    ComPtr<IVeltDbSettings> settings_;  // null until Init succeeds
    std::atomic<BOOL> adMode_{FALSE};
    PublicContactsHooks hooks_;

    // String settings (under lock_), UTF-8.
    std::string inDir_, outDir_, baseDir_, alternateDbPath_, xmlApiFolder_;
    std::string pop3Server_, smtpServer_, pop3Mailbox_, pop3Password_, serverSender_;
    std::string domainFax_, domainSms_, fieldSeparators_;
    std::string mailArchiveAddress_, ocrOutboundPath_, smtpAccount_, smtpPassword_;
    velthlps::stringw_c reportsSender_;
    PublicContactsSettingsBlock publicContacts_;
};
