// mta_config.cpp - CMtaConfig: initialisation, loading and saving of the
// settings (the INI export and import are in mta_config_ini.cpp).
#include "service/config/mta_config.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "helpers/registry_c.h"
#include "platform/unicode/utf8.h"
#include "platform/com/classtable.h"
#include "platform/com/comerror.h"
#include "platform/core/paths.h"
#include "service/db/archive_connection.h"
#include "service/db/generic_record.h"
#include "service/db/scrambler.h"
#include "service/db/table_readers.h"

namespace {

// Registry keys under HKEY_LOCAL_MACHINE.
constexpr char kConfigKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Config";
constexpr char kE2fgKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Config\\E2FG";
constexpr char kSinkKey[] = "SOFTWARE\\Veltcomm\\Quorvel\\Config\\Sink";

constexpr char kDefaultFieldSeparators[] = ".,";
constexpr char16_t kDefaultReportsSender[] = u"Velt Quorvel";

// Defaults written back when the outbound OCR settings cannot be read.
constexpr LONG kDefaultOcrMaxPages = 5;

// Longest registry text the configuration reads, in characters: the longest
// path the system accepts. A folder longer than a small fixed buffer would
// otherwise read as missing and silently become the default folder.
constexpr int kRegistryTextMax = 32768;

// Registry keys of the configuration are opened, or created when missing,
// with read and write access for reading and with write access for writing.
bool OpenForReading(velthlps::registry_c &key, const char *path)
{
    return key.open(path, velthlps::registry_c::accessReadWrite, nullptr);
}

bool OpenForWriting(velthlps::registry_c &key, const char *path)
{
    return key.open(path, velthlps::registry_c::accessWrite, nullptr);
}

// ReadText - a string value as UTF-8; nothing when it is missing or longer
// than kRegistryTextMax.
std::optional<std::string> ReadText(velthlps::registry_c &key, const char16_t *name)
{
    std::vector<char16_t> text(kRegistryTextMax);
    if (!key.readstring(name, text.data(), kRegistryTextMax))
        return std::nullopt;
    return velt::charset::Utf16ToUtf8(text.data());
}

// ReadDword - a DWORD value as a signed 32-bit number; nothing when missing.
std::optional<LONG> ReadDword(velthlps::registry_c &key, const char16_t *name)
{
    DWORD value = 0;
    if (!key.readdword(name, &value))
        return std::nullopt;
    return static_cast<LONG>(value);
}

std::string BesideProgram(const char *name) { return velt::platform::ProgramFolder() + "/" + name; }

bool Bit(LONG flags, int bit) { return (static_cast<uint32_t>(flags) >> bit) & 1u; }

void SetBit(uint32_t &flags, int bit, bool on)
{
    if (on)
        flags |= 1u << bit;
    else
        flags &= ~(1u << bit);
}

}  // namespace

CMtaConfig::CMtaConfig(ILogInterface *log) : log_(log) {}

// CMtaConfig::~CMtaConfig - the lookup object goes with the configuration.
CMtaConfig::~CMtaConfig()
{
    if (hooks_.destroy)
        hooks_.destroy();
}

void CMtaConfig::SetPublicContactsHooks(PublicContactsHooks hooks)
{
    std::lock_guard<std::mutex> hold(lock_);
    hooks_ = std::move(hooks);
}

// CMtaConfig::Init - create and run the database object, keep its settings
// interface, open the database, read the mode values of Config.
HRESULT CMtaConfig::Init()
{
    std::lock_guard<std::mutex> hold(lock_);
    settings_.Reset();

    ComPtr<IUnknown> server;
    HRESULT hr = CoCreateInstance(CLSID_VeltDb, nullptr, CLSCTX_ALL, IUnknown::iid, server.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = OleRun(server.Get())))
        return hr;
    if (FAILED(hr = server.As(&settings_))) {
        settings_.Reset();
        return hr;
    }

    try {
        ComPtr<IVeltDb> db;
        if (FAILED(settings_.As(&db)) || !db)
            throw ComError(E_POINTER);
        ThrowIfFailed(db->Open(0, ComBstr(u"").Get()));

        velthlps::registry_c config;
        if (OpenForReading(config, kConfigKey)) {
            xmlApiFolder_ = ReadText(config, u"XMLAPIFolder").value_or("");
            m_userMode = ReadDword(config, u"UserMode").value_or(0);
            m_sourceArchive = ReadDword(config, u"SourceArchive").value_or(0);
        } else if (log_) {
            log_->LogErrorA("CMtaConfig::Init: failed to open Config key");
        }
        adMode_ = m_userMode == 1 || m_userMode == 2;
        return S_OK;
    } catch (const ComError &e) {
        return e.Error();
    }
}

// CMtaConfig::Uninit - close the database, release the settings interface.
void CMtaConfig::Uninit()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!settings_)
        return;
    try {
        ComPtr<IVeltDb> db;
        if (FAILED(settings_.As(&db)) || !db)
            throw ComError(E_POINTER);
        ThrowIfFailed(db->Close());
    } catch (const ComError &e) {
        if (log_)
            log_->LogErrorA("Unable to close the db.  Error code %x: ", static_cast<unsigned>(e.Error()));
    }
    settings_.Reset();
}

BOOL CMtaConfig::Load(const char *server) { return LoadConfig(server); }

// CMtaConfig::Save - write the settings, then export "remclient.ini"
// whatever the result; the export's own result is not reported.
BOOL CMtaConfig::Save(const char *server)
{
    std::lock_guard<std::mutex> hold(lock_);
    BOOL saved = SaveConfig(server);
    WriteIniLocked("remclient.ini", TRUE);
    return saved;
}

std::string CMtaConfig::GetUndeliverableFolder()
{
    std::string folder = Copy(inDir_);
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    return folder + "undeliverable";
}

BOOL CMtaConfig::IsADMode() { return adMode_; }

HRESULT CMtaConfig::GetDatabase(IVeltDb **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    if (!settings_)
        return E_POINTER;
    ComPtr<IVeltDb> db;
    HRESULT hr = settings_.As(&db);
    *out = db.Detach();
    return hr;
}

// CMtaConfig::ReadRegistry - step 2-4 of a load: the Config and E2FG values.
// False when a key can be neither opened nor created (what was read stays).
bool CMtaConfig::ReadRegistry()
{
    velthlps::registry_c config;
    if (!OpenForReading(config, kConfigKey))
        return false;
    domainFax_ = ReadText(config, u"DomainFax").value_or(kDefaultDomainFax);
    domainSms_ = ReadText(config, u"DomainSMS").value_or(kDefaultDomainSms);
    m_advancedSettings = ReadDword(config, u"AdvancedSettings").value_or(0);
    m_installMode = ReadDword(config, u"InstallMode").value_or(0);
    m_enableRtfCoverPages = ReadDword(config, u"EnableRTFCoverPages").value_or(0);
    m_noLoopHeaders = ReadDword(config, u"NoLoopHeaders").value_or(0);
    m_noLoopCheck = ReadDword(config, u"NoLoopCheck").value_or(0);
    m_noQuotedAddressSpec = ReadDword(config, u"NoQuotedAddressSpec").value_or(0);
    fieldSeparators_ = ReadText(config, u"FieldSeparators").value_or(kDefaultFieldSeparators);
    m_autoRouteNormalizeNumbers = ReadDword(config, u"AutoRouteNormalizeNumbers").value_or(1);
    if (auto sender = ReadText(config, u"ReportsSender"))
        reportsSender_.assign_ansi(sender->c_str());
    else
        reportsSender_.assign(kDefaultReportsSender);

    velthlps::registry_c e2fg;
    if (!OpenForReading(e2fg, kE2fgKey))
        return false;
    inDir_ = ReadText(e2fg, u"indir").value_or(BesideProgram("in"));
    outDir_ = ReadText(e2fg, u"outdir").value_or(BesideProgram("out"));
    baseDir_ = ReadText(e2fg, u"basedir").value_or(BesideProgram("client/mailbox"));
    alternateDbPath_ = ReadText(e2fg, u"alternatedbpath").value_or(velt::platform::ProgramFolder() + "/");
    // Workers read the scan time without the lock, also while a load runs
    // or after one that failed: it is never stored below 1.
    LONG scanTime = ReadDword(e2fg, u"scantime").value_or(1);
    m_scanTime = scanTime >= 1 ? scanTime : 1;
    m_deleteFromServer = ReadDword(e2fg, u"deletefromserver").value_or(1);
    m_aliasAtServer = ReadDword(e2fg, u"aliasatserver").value_or(1);
    m_lotusNotes = ReadDword(e2fg, u"lotusnotes").value_or(0);
    m_alternateMailer = ReadDword(e2fg, u"alternatemailer").value_or(0);
    LONG minutes = ReadDword(e2fg, u"processundeliverabletime").value_or(5);
    m_processUndeliverableTime = minutes >= 1 && minutes <= 7200 ? minutes : 5;
    return true;
}

// Database value helpers: a failing call raises ComError. Integers are
// converted by the VARIANT's type (see LongFromVariant).
LONG CMtaConfig::ReadLong(const char16_t *field)
{
    if (!settings_)
        throw ComError(E_POINTER);
    ComVariant v;
    ThrowIfFailed(settings_->GetValue(ComBstr(field).Get(), v.Receive()));
    return velt::records::LongFromVariant(v);
}

std::string CMtaConfig::ReadString(const char16_t *field)
{
    if (!settings_)
        throw ComError(E_POINTER);
    ComVariant v;
    ThrowIfFailed(settings_->GetValue(ComBstr(field).Get(), v.Receive()));
    return velt::charset::Utf16ToUtf8(v.AsString());
}

void CMtaConfig::WriteLong(const char16_t *field, LONG value)
{
    ThrowIfFailed(settings_->SetValue(ComBstr(field).Get(), ComVariant(value)));
}

void CMtaConfig::WriteString(const char16_t *field, const std::string &value)
{
    ThrowIfFailed(settings_->SetValue(ComBstr(field).Get(), ComVariant(velt::charset::Utf8ToUtf16(value))));
}

// CMtaConfig::LoadConfig - the whole load, under the configuration lock.
BOOL CMtaConfig::LoadConfig(const char *server)
{
    std::lock_guard<std::mutex> hold(lock_);

    /*
     * Registry, or the remote server's database path. A server name loses
     * every slash and backslash ("\\host\" and "host/" both name host).
     */
    if (server && *server) {
        std::string name;
        for (const char *p = server; *p; ++p)
            if (*p != '\\' && *p != '/')
                name += *p;
        alternateDbPath_ = "\\\\" + name + "\\zqserver$";
    } else if (!ReadRegistry()) {
        return FALSE;
    }

    try {
        /*
         * The named settings, and the flag word's fields.
         */
        LONG flags = ReadLong(u"IZQ_Flags");
        m_flags = flags;
        pop3Server_ = ReadString(u"IZQ_QLX_POP3srvr");
        smtpServer_ = ReadString(u"IZQ_QLX_SMTPsrvr");
        pop3Mailbox_ = ReadString(u"IZQ_QLX_POP3mlbx");
        pop3Password_ = ReadString(u"IZQ_QLX_POP3pswd");
        serverSender_ = ReadString(u"IZQ_QLX_srvrsndr");
        m_pop3Port = ReadLong(u"IZQ_QLX_POP3port");
        m_smtpPort = ReadLong(u"IZQ_QLX_SMTPport");
        smtpAccount_ = ReadString(u"IZQ_MTA_SMTPacct");
        smtpPassword_ = UnscrambleMarked(ReadString(u"IZQ_MTA_SMTPpswd"));
        m_pop3Enable = Bit(flags, kFlagPop3Enable);
        m_pop3LoginMethod = Bit(flags, kFlagPop3Login2) ? 2 : Bit(flags, kFlagPop3Login1) ? 1 : 0;
        m_doAlternateFormat = Bit(flags, kFlagDoAlternateFormat);
        m_smtpSecureAuto = Bit(flags, kFlagSmtpSecureAuto);
        m_smtpAuthRequired = Bit(flags, kFlagSmtpAuthRequired);
        m_smtpAuthMechanism = Bit(flags, kFlagSmtpAuthCramMd5) ? kSmtpAuthCramMd5 : kSmtpAuthUserPassword;
        m_pop3Secure = Bit(flags, kFlagPop3Secure);
        m_smtpStartTls = Bit(flags, kFlagSmtpStartTls);
        m_smtpSecured = Bit(flags, kFlagSmtpSecureAuto) || Bit(flags, kFlagSmtpStartTls);
        m_archiveAltFormat = ReadLong(u"IZQ_DLE_altfrmt");
        m_preferredFormat = ReadLong(u"IZQ_rsa_bdyfrmt");
        m_mailArchiveOption1 = Bit(flags, kFlagMailArchive1);
        m_mailArchiveOption2 = Bit(flags, kFlagMailArchive2);
        m_mailArchiveOption3 = Bit(flags, kFlagMailArchive3);
        m_mailArchiveOption4 = Bit(flags, kFlagMailArchive4);
        m_mailArchiveAltFormat = ReadLong(u"IZQ_MA_altfrmt");
        mailArchiveAddress_ = ReadString(u"IZQ_MA_emladdr");

        /*
         * Outbound OCR: settings that cannot be read get their defaults,
         * which are written back so that the next load finds them.
         */
        try {
            m_ocrOutboundFlags = ReadLong(u"IZQ_OCR_Outbound_flags");
            m_ocrOutboundMaxPages = ReadLong(u"IZQ_OCR_Outbound_maxpages");
            ocrOutboundPath_ = ReadString(u"IZQ_OCR_Outbound_path");
        } catch (const ComError &) {
            if (log_)
                log_->LogWarningA(
                    "CMtaConfig::loadconfig:  Failed to load OCR-related configuration.  Using default values.");
            m_ocrOutboundFlags = 0;
            m_ocrOutboundMaxPages = kDefaultOcrMaxPages;
            ocrOutboundPath_.clear();
            WriteLong(u"IZQ_OCR_Outbound_flags", 0);
            WriteLong(u"IZQ_OCR_Outbound_maxpages", kDefaultOcrMaxPages);
            WriteString(u"IZQ_OCR_Outbound_path", "");
            ThrowIfFailed(settings_->Save());
        }

        m_ocrInboundOption1 = Bit(flags, kFlagOcrInbound1);
        m_ocrInboundOption2 = Bit(flags, kFlagOcrInbound2);
        m_ocrScannedPages = ReadLong(u"IZQ_OCR_ScnPgs");

        /*
         * The tables. Each load logs its own failures; neither ends this load.
         */
        LoadArchiveConnections();
        m_publicContactsEnabled = ReadLong(u"IZQ_PublicContacts_enabled");
        LoadPublicContactsSettings();
    } catch (const ComError &e) {
        if (log_)
            log_->LogErrorA("CMtaConfig::loadconfig: failed to load config[0x%X, %s]",
                            static_cast<unsigned>(e.Error()), e.DescriptionA().c_str());
        return FALSE;
    }

    if (m_scanTime < 1)
        m_scanTime = 1;
    return TRUE;
}

// CMtaConfig::LoadArchiveConnections - archive enabled and archiver enabled
// from the last database-store row (type 1 or 2) and the last archiver row
// (type 3). On failure both keep their values.
bool CMtaConfig::LoadArchiveConnections()
{
    try {
        ComPtr<IVeltDbTables> tables;
        settings_.As(&tables);  // a missing interface gives no record set below
        if (!tables)
            return false;
        ComPtr<IVeltDbRowEnum> rows;
        ThrowIfFailed(tables->OpenTable(ComBstr(u"").Get(), ComBstr(kArchiveConnectionsTable).Get(), rows.Receive()));
        if (!rows)
            return false;
        std::vector<ArchiveConnection> connections;
        while (auto row = velt::records::NextRow(rows.Get()))
            connections.push_back(ArchiveConnection::FromRow(row.Get()));

        const ArchiveConnection *database = nullptr, *archiver = nullptr;
        for (const ArchiveConnection &c : connections) {
            if (c.dataStoreType == 1 || c.dataStoreType == 2)
                database = &c;
            else if (c.dataStoreType == 3)
                archiver = &c;
        }
        m_archiveEnabled = database ? database->enabled : 0;
        m_archiverEnabled = archiver ? archiver->enabled : 0;
        return true;
    } catch (const ComError &e) {
        if (log_)
            log_->LogErrorA("Failed to get directories. 0x%X", static_cast<unsigned>(e.Error()));
        return false;
    }
}

// CMtaConfig::LoadPublicContactsSettings - the first row of the settings
// table becomes the held block; the lookup object is made again when the
// settings changed (or none exists). A table without a row gets an empty
// one, and the load reports failure.
bool CMtaConfig::LoadPublicContactsSettings()
{
    HRESULT hr = S_OK;
    try {
        ComPtr<IVeltDbTables> tables;
        settings_.As(&tables);  // a missing interface fails in the reader
        PublicContactsSettingsTable reader(tables.Get());
        PublicContactsSettingsBlock row;
        if (reader.ReadNext(&row) < 0) {
            CPublicContactsSettings empty(tables.Get());
            empty.SetValues(PublicContactsSettingsBlock{});
            empty.Save();
            return false;
        }
        bool changed = row.mode != publicContacts_.mode || row.type != publicContacts_.type ||
                       row.password != publicContacts_.password || row.server != publicContacts_.server;
        bool exists = hooks_.exists && hooks_.exists();
        if (changed || row.userName != publicContacts_.userName || !exists) {
            publicContacts_ = row;
            if (hooks_.create)
                hooks_.create(publicContacts_);
        }
        return true;
    } catch (const ComError &e) {
        hr = e.Error();
    } catch (const DbError &e) {
        hr = e.Error();
    }
    if (log_)
        log_->LogErrorA("CMtaConfig::LoadPublicContactsSettings _ An error occured while reading public contacts "
                        "settings from the database (Error: %08lx)",
                        static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    return false;
}

// CMtaConfig::SaveConfig - registry values (for this machine only), then the
// named settings and the flag word in one commit. Called under the lock.
BOOL CMtaConfig::SaveConfig(const char *server)
{
    if (m_scanTime < 1)
        m_scanTime = 1;

    if (!server || !*server) {
        velthlps::registry_c config;
        if (!OpenForWriting(config, kConfigKey))
            return FALSE;
        config.writestring("DomainFax", domainFax_.c_str(), false);
        config.writestring("DomainSMS", domainSms_.c_str(), false);
        config.writedword("InstallMode", static_cast<DWORD>(m_installMode.load()));

        velthlps::registry_c sink;
        if (!OpenForWriting(sink, kSinkKey))
            return FALSE;
        std::string domains = domainFax_ + ";" + domainSms_ + ";" + kDefaultDomainFax + ";" + kDefaultDomainSms;
        sink.writestring("Domain", domains.c_str(), false);

        velthlps::registry_c e2fg;
        if (!OpenForWriting(e2fg, kE2fgKey))
            return FALSE;
        e2fg.writestring("indir", inDir_.c_str(), false);
        e2fg.writestring("outdir", outDir_.c_str(), false);
        e2fg.writestring("basedir", baseDir_.c_str(), false);
        e2fg.writedword("scantime", static_cast<DWORD>(m_scanTime.load()));
        e2fg.writedword("deletefromserver", static_cast<DWORD>(m_deleteFromServer.load()));
        e2fg.writedword("aliasatserver", static_cast<DWORD>(m_aliasAtServer.load()));
        e2fg.writedword("lotusnotes", static_cast<DWORD>(m_lotusNotes.load()));
    }

    try {
        uint32_t flags = static_cast<uint32_t>(ReadLong(u"IZQ_Flags"));
        WriteString(u"IZQ_QLX_POP3srvr", pop3Server_);
        WriteString(u"IZQ_QLX_SMTPsrvr", smtpServer_);
        WriteString(u"IZQ_QLX_POP3mlbx", pop3Mailbox_);
        WriteString(u"IZQ_QLX_POP3pswd", pop3Password_);
        WriteString(u"IZQ_QLX_srvrsndr", serverSender_);
        WriteLong(u"IZQ_QLX_POP3port", m_pop3Port);
        WriteLong(u"IZQ_QLX_SMTPport", m_smtpPort);
        WriteLong(u"IZQ_DLE_altfrmt", m_archiveAltFormat);
        WriteLong(u"IZQ_rsa_bdyfrmt", m_preferredFormat);
        WriteString(u"IZQ_MTA_SMTPacct", smtpAccount_);
        WriteString(u"IZQ_MTA_SMTPpswd", ScrambleMarked(smtpPassword_));
        WriteLong(u"IZQ_MA_altfrmt", m_mailArchiveAltFormat);
        WriteString(u"IZQ_MA_emladdr", mailArchiveAddress_);
        WriteLong(u"IZQ_OCR_ScnPgs", m_ocrScannedPages);
        WriteLong(u"IZQ_OCR_Outbound_maxpages", m_ocrOutboundMaxPages);
        WriteString(u"IZQ_OCR_Outbound_path", ocrOutboundPath_);
        WriteLong(u"IZQ_OCR_Outbound_flags", m_ocrOutboundFlags);

        /*
         * The flag word: only the managed bits change; the rest keep what
         * is stored.
         */
        SetBit(flags, kFlagPop3Login1, m_pop3LoginMethod == 1);
        SetBit(flags, kFlagPop3Login2, m_pop3LoginMethod == 2);
        SetBit(flags, kFlagPop3Enable, m_pop3Enable);
        SetBit(flags, kFlagPop3Secure, m_pop3Secure);
        SetBit(flags, kFlagDoAlternateFormat, m_doAlternateFormat);
        bool secured = m_smtpSecured;
        SetBit(flags, kFlagSmtpSecureAuto, secured && m_smtpSecureAuto);
        SetBit(flags, kFlagSmtpStartTls, secured && m_smtpStartTls);
        SetBit(flags, kFlagSmtpAuthRequired, m_smtpAuthRequired);
        SetBit(flags, kFlagSmtpAuthCramMd5, m_smtpAuthMechanism != kSmtpAuthUserPassword);
        SetBit(flags, kFlagMailArchive4, m_mailArchiveOption4);
        SetBit(flags, kFlagMailArchive1, m_mailArchiveOption1);
        SetBit(flags, kFlagMailArchive2, m_mailArchiveOption2);
        SetBit(flags, kFlagMailArchive3, m_mailArchiveOption3);
        SetBit(flags, kFlagOcrInbound2, m_ocrInboundOption2);
        SetBit(flags, kFlagOcrInbound1, m_ocrInboundOption1);
        WriteLong(u"IZQ_Flags", static_cast<LONG>(flags));
        ThrowIfFailed(settings_->Save());
    } catch (const ComError &e) {
        if (log_)
            log_->LogErrorA("CMtaConfig::saveconfig: failed to save config[0x%X, %s]",
                            static_cast<unsigned>(e.Error()), e.DescriptionA().c_str());
        return FALSE;
    }
    return TRUE;
}

// String getters and setters: copies under the lock.
std::string CMtaConfig::Copy(const std::string &field)
{
    std::lock_guard<std::mutex> hold(lock_);
    return field;
}

void CMtaConfig::Assign(std::string &field, const char *value)
{
    std::lock_guard<std::mutex> hold(lock_);
    field = value ? value : "";
}

std::string CMtaConfig::GetInDir() { return Copy(inDir_); }
std::string CMtaConfig::GetOutDir() { return Copy(outDir_); }
std::string CMtaConfig::GetBaseDir() { return Copy(baseDir_); }
std::string CMtaConfig::GetAlternateDbPath() { return Copy(alternateDbPath_); }
std::string CMtaConfig::GetXmlApiFolder() { return Copy(xmlApiFolder_); }
std::string CMtaConfig::GetPop3Server() { return Copy(pop3Server_); }
std::string CMtaConfig::GetSmtpServer() { return Copy(smtpServer_); }
std::string CMtaConfig::GetPop3Mailbox() { return Copy(pop3Mailbox_); }
std::string CMtaConfig::GetPop3Password() { return Copy(pop3Password_); }
std::string CMtaConfig::GetServerSender() { return Copy(serverSender_); }
std::string CMtaConfig::GetDomainFax() { return Copy(domainFax_); }
std::string CMtaConfig::GetDomainSMS() { return Copy(domainSms_); }
std::string CMtaConfig::GetFieldSeparators() { return Copy(fieldSeparators_); }
std::string CMtaConfig::GetMailArchiveAddress() { return Copy(mailArchiveAddress_); }
std::string CMtaConfig::GetOcrOutboundPath() { return Copy(ocrOutboundPath_); }
std::string CMtaConfig::GetSmtpAccount() { return Copy(smtpAccount_); }
std::string CMtaConfig::GetSmtpPassword() { return Copy(smtpPassword_); }

velthlps::stringw_c CMtaConfig::GetReportsSender()
{
    std::lock_guard<std::mutex> hold(lock_);
    return reportsSender_;
}

PublicContactsSettingsBlock CMtaConfig::GetPublicContactsSettings()
{
    std::lock_guard<std::mutex> hold(lock_);
    return publicContacts_;
}

void CMtaConfig::SetPop3Server(const char *value) { Assign(pop3Server_, value); }
void CMtaConfig::SetSmtpServer(const char *value) { Assign(smtpServer_, value); }
void CMtaConfig::SetPop3Mailbox(const char *value) { Assign(pop3Mailbox_, value); }
void CMtaConfig::SetPop3Password(const char *value) { Assign(pop3Password_, value); }
void CMtaConfig::SetServerSender(const char *value) { Assign(serverSender_, value); }
void CMtaConfig::SetDomainFax(const char *value) { Assign(domainFax_, value); }
void CMtaConfig::SetDomainSMS(const char *value) { Assign(domainSms_, value); }
void CMtaConfig::SetMailArchiveAddress(const char *value) { Assign(mailArchiveAddress_, value); }
void CMtaConfig::SetSmtpAccount(const char *value) { Assign(smtpAccount_, value); }
void CMtaConfig::SetSmtpPassword(const char *value) { Assign(smtpPassword_, value); }
void CMtaConfig::SetOcrOutboundPath(const char *value) { Assign(ocrOutboundPath_, value); }

void CMtaConfig::SetReportsSender(const char16_t *value)
{
    std::lock_guard<std::mutex> hold(lock_);
    reportsSender_.assign(value ? value : u"");
}
