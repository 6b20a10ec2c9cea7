// Tests of CMtaConfig: defaults and ranges, the flag word, server names,
// the database tables, saving, and sharing settings between processes.
#include "service/config/mta_config.h"

#include <sqlite3.h>

#include "helpers/system_layers.h"
#include "platform/core/paths.h"
#include "platform/serverdb/store.h"
#include "platform/testing/child_process.h"
#include "service/config/tests/config_fixture.h"
#include "service/db/scrambler.h"

using velt::testing::ConfigTest;

namespace {

// Loaded - a configuration initialised and loaded for this machine.
struct Loaded {
    // Init always runs before Load. ok keeps Load's result, so each test decides for itself
    // whether a failed load is expected. With no log given, nothing is recorded.
    explicit Loaded(ILogInterface *log = nullptr) : config(log)
    {
        EXPECT_EQ(config.Init(), S_OK);
        ok = config.Load(nullptr);
    }
    CMtaConfig config;
    BOOL ok = FALSE;
};

// DeleteSetting - removes a named setting from the database file, as an
// older or damaged database would lack it.
void DeleteSetting(const char *name)
{
    // Store::Open makes sure the database file and its settings exist before SQLite edits the file
    // directly.
    ASSERT_TRUE(velt::serverdb::Store::Open(nullptr));  // creates the file when new
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(velt::serverdb::DatabasePath().c_str(), &db), SQLITE_OK);
    std::string sql = std::string("DELETE FROM settings WHERE name = '") + name + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

TEST_F(ConfigTest, AFreshMachineLoadsEveryDefault)
{
    // With log_ attached, the test can check at the end that nothing was logged.
    CMtaConfig config(&log_);
    // Values before any load.
    EXPECT_EQ(config.m_pop3Port, 110);
    EXPECT_EQ(config.m_smtpPort, 25);
    EXPECT_EQ(config.m_scanTime, 1);
    EXPECT_EQ(config.m_deleteFromServer, 1);
    EXPECT_EQ(config.m_processUndeliverableTime, 5);
    // The constructor sets 0 and a load of a fresh machine sets 1, so this field shows which of
    // the two ran.
    EXPECT_EQ(config.m_aliasAtServer, 0);

    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.Load(nullptr));
    std::string program = velt::platform::ProgramFolder();
    EXPECT_EQ(config.GetDomainFax(), "fax.quorvel");
    EXPECT_EQ(config.GetDomainSMS(), "sms.quorvel");
    EXPECT_EQ(config.GetFieldSeparators(), ".,");
    EXPECT_EQ(config.m_autoRouteNormalizeNumbers, 1);
    EXPECT_EQ(std::u16string(config.GetReportsSender().c_str()), u"Velt Quorvel");
    // Folder defaults are the program folder followed by fixed subpaths joined with forward
    // slashes.
    EXPECT_EQ(config.GetInDir(), program + "/in");
    EXPECT_EQ(config.GetOutDir(), program + "/out");
    EXPECT_EQ(config.GetBaseDir(), program + "/client/mailbox");
    EXPECT_EQ(config.GetAlternateDbPath(), program + "/");
    EXPECT_EQ(config.GetUndeliverableFolder(), program + "/in/undeliverable");
    EXPECT_EQ(config.m_aliasAtServer, 1);
    EXPECT_EQ(config.m_pop3Port, 110);
    EXPECT_EQ(config.m_smtpPort, 25);
    EXPECT_EQ(config.m_ocrOutboundMaxPages, 5);
    EXPECT_EQ(config.m_ocrScannedPages, 1);
    EXPECT_EQ(config.GetSmtpServer(), "");
    EXPECT_FALSE(config.IsADMode());
    // Nothing went wrong on the way; the empty public-contacts table got its row.
    EXPECT_TRUE(log_.Lines().empty());
    ComPtr<IVeltDbTables> tables;
    ASSERT_EQ(Db().As(&tables), S_OK);
    ComPtr<IVeltDbRowEnum> rows;
    ASSERT_EQ(tables->OpenTable(nullptr, ComBstr(u"publiccontactssettings").Get(), rows.Receive()), S_OK);
    ComPtr<IVeltDbRow> row;
    // Next returns S_OK for one row, which shows that Load inserted a row into the empty
    // publiccontactssettings table.
    EXPECT_EQ(rows->Next(1, row.Receive(), nullptr), S_OK);
}

TEST_F(ConfigTest, RegistryValuesOutOfRangeAreReplaced)
{
    struct Case {
        const char *name;
        bool present;
        DWORD stored;
        LONG loaded;
        std::atomic<LONG> CMtaConfig::*field;
    } cases[] = {
        {"processundeliverabletime", false, 0, 5, &CMtaConfig::m_processUndeliverableTime},
        {"processundeliverabletime", true, 0, 5, &CMtaConfig::m_processUndeliverableTime},
        {"processundeliverabletime", true, static_cast<DWORD>(-3), 5, &CMtaConfig::m_processUndeliverableTime},
        {"processundeliverabletime", true, 1, 1, &CMtaConfig::m_processUndeliverableTime},
        {"processundeliverabletime", true, 7200, 7200, &CMtaConfig::m_processUndeliverableTime},
        {"processundeliverabletime", true, 7201, 5, &CMtaConfig::m_processUndeliverableTime},
        {"scantime", false, 0, 1, &CMtaConfig::m_scanTime},
        {"scantime", true, 0, 1, &CMtaConfig::m_scanTime},
        {"scantime", true, static_cast<DWORD>(-5), 1, &CMtaConfig::m_scanTime},
        {"scantime", true, 3, 3, &CMtaConfig::m_scanTime},
        {"deletefromserver", false, 0, 1, &CMtaConfig::m_deleteFromServer},
        {"deletefromserver", true, 0, 0, &CMtaConfig::m_deleteFromServer},
        {"lotusnotes", true, 1, 1, &CMtaConfig::m_lotusNotes},
    };
    for (const Case &c : cases) {
        // The value is deleted first, so a case marked absent is not affected by what an earlier
        // case stored.
        HKEY key = OpenKey("\\E2FG");
        RegDeleteValueW(key, velt::charset::Utf8ToUtf16(c.name).c_str());
        RegCloseKey(key);
        if (c.present)
            SetDword("\\E2FG", c.name, c.stored);
        Loaded l;
        ASSERT_TRUE(l.ok);
        // stored is printed as a LONG, so a negative value shows as -3 rather than a large
        // unsigned number.
        EXPECT_EQ(l.config.*c.field, c.loaded) << c.name << " stored " << static_cast<LONG>(c.stored);
    }
}

TEST_F(ConfigTest, RegistryStringsOfAnyLengthAreReadWhole)
{
    // Longer than 255 characters, and twice as many bytes in UTF-8.
    std::string longFolder = "/srv/";
    // 400 é characters at two bytes each give "/srv/" plus 800 bytes: 405 characters in 805 bytes.
    for (int i = 0; i < 400; ++i)
        longFolder += "\xC3\xA9";
    SetString("\\E2FG", "indir", longFolder);
    SetString("", "DomainFax", "fax.example");
    SetDword("", "InstallMode", 3);
    // UserMode 2 makes IsADMode true; a later test shows 1 does too, while a fresh machine without
    // the value gives false.
    SetDword("", "UserMode", 2);
    Loaded l;
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.config.GetInDir(), longFolder);
    EXPECT_EQ(l.config.GetDomainFax(), "fax.example");
    EXPECT_EQ(l.config.m_installMode, 3);
    EXPECT_TRUE(l.config.IsADMode());
}

TEST_F(ConfigTest, FlagWordBitsLoadIntoTheirSettings)
{
    struct Case {
        uint32_t flags;
        std::atomic<LONG> CMtaConfig::*field;
        LONG value;
    } cases[] = {
        {1u << 10, &CMtaConfig::m_pop3Enable, 1},
        {1u << 11, &CMtaConfig::m_pop3LoginMethod, 1},
        {1u << 12, &CMtaConfig::m_pop3LoginMethod, 2},
        {(1u << 11) | (1u << 12), &CMtaConfig::m_pop3LoginMethod, 2},
        {0, &CMtaConfig::m_pop3LoginMethod, 0},
        {1u << 15, &CMtaConfig::m_doAlternateFormat, 1},
        {1u << 16, &CMtaConfig::m_smtpSecureAuto, 1},
        {1u << 16, &CMtaConfig::m_smtpSecured, 1},
        {1u << 29, &CMtaConfig::m_smtpStartTls, 1},
        {1u << 29, &CMtaConfig::m_smtpSecured, 1},
        {0, &CMtaConfig::m_smtpSecured, 0},
        {1u << 17, &CMtaConfig::m_smtpAuthRequired, 1},
        {1u << 18, &CMtaConfig::m_smtpAuthMechanism, kSmtpAuthCramMd5},
        {0, &CMtaConfig::m_smtpAuthMechanism, kSmtpAuthUserPassword},
        {1u << 19, &CMtaConfig::m_mailArchiveOption1, 1},
        {1u << 20, &CMtaConfig::m_mailArchiveOption2, 1},
        {1u << 21, &CMtaConfig::m_mailArchiveOption3, 1},
        {1u << 22, &CMtaConfig::m_mailArchiveOption4, 1},
        {1u << 24, &CMtaConfig::m_pop3Secure, 1},
        {1u << 4, &CMtaConfig::m_ocrInboundOption1, 1},
        {1u << 13, &CMtaConfig::m_ocrInboundOption2, 1},
        {~(1u << 24), &CMtaConfig::m_pop3Secure, 0},
    };
    for (const Case &c : cases) {
        // Each case stores the whole flag word anew, so no bit carries over from the case before.
        Store({{u"IZQ_Flags", ComVariant(static_cast<LONG>(c.flags))}});
        Loaded l;
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.config.*c.field, c.value) << std::hex << c.flags;
    }
}

TEST_F(ConfigTest, SavingRebuildsOnlyTheManagedBits)
{
    // Bits 0, 5, 30 and 31 are not managed: they survive. Bits 16 and 29
    // are set but SMTP is not secured: both are cleared. Login method 3 is
    // neither 1 nor 2: both login bits are cleared.
    const uint32_t unmanaged = (1u << 0) | (1u << 5) | (1u << 30) | (1u << 31);
    // Both login bits are set in the stored word. The load reads them as method 2, and the next
    // line overrides that with 3.
    Store({{u"IZQ_Flags", ComVariant(static_cast<LONG>(unmanaged | (1u << 11) | (1u << 12)))}});
    Loaded l;
    ASSERT_TRUE(l.ok);
    l.config.m_pop3LoginMethod = 3;
    l.config.m_smtpSecureAuto = 1;
    l.config.m_smtpStartTls = 1;
    l.config.m_smtpSecured = 0;
    l.config.m_smtpAuthMechanism = kSmtpAuthCramMd5;
    l.config.m_pop3Enable = 1;
    // Trace: the unmanaged bits are kept. Login method 3 sets neither bit 11 nor bit 12. Because
    // secured is 0, bits 16 and 29 stay clear even though auto and StartTLS are 1. CRAM-MD5 sets
    // bit 18 and POP3 enabled sets bit 10.
    ASSERT_TRUE(l.config.Save(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(Stored(u"IZQ_Flags").lVal), unmanaged | (1u << 18) | (1u << 10));

    l.config.m_pop3LoginMethod = 1;
    l.config.m_smtpSecured = 1;
    l.config.m_smtpStartTls = 0;
    l.config.m_pop3Enable = 0;
    // Trace: login method 1 sets bit 11. Secured with StartTLS 0 sets bit 16 but not bit 29. POP3
    // disabled clears bit 10. Bit 18 stays because the mechanism is still CRAM-MD5.
    ASSERT_TRUE(l.config.Save(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(Stored(u"IZQ_Flags").lVal), unmanaged | (1u << 18) | (1u << 11) | (1u << 16));
}

// RefusingRegistry - the system's registry, except that one key (the path
// ending in `refused`) can be neither opened nor created. Published as the
// registry layer in force while it lives.
class RefusingRegistry : public CSystemRegistry {
public:
    // The constructor installs this object in the registry slot and the destructor empties it.
    // Refusals therefore apply only while the object lives, which is why tests keep it inside a
    // block.
    explicit RefusingRegistry(std::u16string refused) : refused_(std::move(refused))
    {
        velt::subsystemprovider::setslot(velt::subsystemprovider::kSlotSystemRegistry, this);
    }
    ~RefusingRegistry() override
    {
        velt::subsystemprovider::setslot(velt::subsystemprovider::kSlotSystemRegistry, nullptr);
    }
    LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                         const SECURITY_ATTRIBUTES *security, PHKEY result, LPDWORD disposition) override
    {
        // The match is on the end of the sub key path, so u"\\Config" refuses ...\Config but not
        // ...\Config\Sink. Only RegCreateKeyExW is overridden, so only opens made through it are
        // refused.
        if (subKey && std::u16string_view(subKey).ends_with(refused_))
            return ERROR_ACCESS_DENIED;
        return CSystemRegistry::RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security, result,
                                                disposition);
    }

private:
    std::u16string refused_;
};

TEST_F(ConfigTest, AKeyThatCannotBeOpenedEndsTheSaveBeforeWhatFollowsIt)
{
    // Save writes Config, then Config\Sink, then Config\E2FG, then the
    // database; a key that fails stops the save there, silently.
    struct Case {
        const char16_t *refused;
        const char *domainFax;  // Config
        const char *domain;     // Config\Sink
    } cases[] = {
        {u"\\Config", "old.fax", "old"},
        {u"\\Sink", "new.fax", "old"},
        {u"\\E2FG", "new.fax", "new.fax;sms.quorvel;fax.quorvel;sms.quorvel"},
    };
    for (const Case &c : cases) {
        SetString("", "DomainFax", "old.fax");
        SetString("\\Sink", "Domain", "old");
        SetDword("\\E2FG", "scantime", 3);
        Store({{u"IZQ_QLX_SMTPsrvr", ComVariant(u"old.smtp")}});
        CMtaConfig config(&log_);
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        config.SetDomainFax("new.fax");
        config.m_scanTime = 9;
        config.SetSmtpServer("new.smtp");
        {
            // The refusal starts after Load, so only the Save below meets it.
            RefusingRegistry refusing(c.refused);
            EXPECT_FALSE(config.Save(nullptr));
        }
        std::string refused = velt::charset::Utf16ToUtf8(c.refused);
        EXPECT_EQ(GetString("", "DomainFax"), c.domainFax) << refused;
        EXPECT_EQ(GetString("\\Sink", "Domain"), c.domain) << refused;
        // Reloading after the refusal ends reads what the save left: scantime 3 shows E2FG was not
        // written with 9, and old.smtp shows the database was not written.
        ASSERT_TRUE(config.Load(nullptr));
        EXPECT_EQ(config.m_scanTime, 3) << refused;
        EXPECT_EQ(config.GetSmtpServer(), "old.smtp") << refused;
    }
    // Across all three cases nothing was logged, so a refused key makes Save fail without a log
    // line.
    EXPECT_TRUE(log_.Lines().empty()) << ::testing::PrintToString(log_.Lines());
}

TEST_F(ConfigTest, AKeyThatCannotBeOpenedEndsTheLoadSilentlyKeepingWhatWasRead)
{
    SetDword("", "UserMode", 1);
    SetString("", "DomainFax", "fax.example");
    {
        // Init logs the missing Config key and goes on without its values.
        CMtaConfig config(&log_);
        // The refusal is installed before Init, so Init's own open of Config fails, and UserMode 1
        // is never seen.
        RefusingRegistry refusing(u"\\Config");
        EXPECT_EQ(config.Init(), S_OK);
        EXPECT_FALSE(config.IsADMode());
        EXPECT_FALSE(config.Load(nullptr));
        EXPECT_EQ(config.GetDomainFax(), "");
    }
    // Only Init logged; the failed Load added nothing.
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"E: CMtaConfig::Init: failed to open Config key"});
    {
        // Without E2FG the values of Config stay, those of E2FG and the
        // database are not read.
        CMtaConfig config(&log_);
        // This Init runs before the refusal, so UserMode 1 is read and AD mode is on.
        EXPECT_EQ(config.Init(), S_OK);
        EXPECT_TRUE(config.IsADMode());
        RefusingRegistry refusing(u"\\E2FG");
        EXPECT_FALSE(config.Load(nullptr));
        EXPECT_EQ(config.GetDomainFax(), "fax.example");
        EXPECT_EQ(config.GetInDir(), "");
        // 0 is the constructor's value; a completed load would have set the database default of 1.
        EXPECT_EQ(config.m_aliasAtServer, 0);
    }
    EXPECT_EQ(log_.Lines().size(), 1u);
}

TEST_F(ConfigTest, AServerNameIsUsedBareAndSkipsTheRegistry)
{
    SetString("", "DomainFax", "fax.example");
    // A leading \\, a trailing / or \, and a / inside the name all reduce to the same host, which
    // gives the same UNC path.
    for (const char *server : {"\\\\mailhost", "mailhost/", "\\\\mailhost\\", "mail/host"}) {
        CMtaConfig config;
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(server));
        EXPECT_EQ(config.GetAlternateDbPath(), "\\\\mailhost\\zqserver$") << server;
        EXPECT_EQ(config.GetDomainFax(), "");  // no registry value was read
        EXPECT_EQ(config.m_pop3Port, 110);     // the database was
    }
}

TEST_F(ConfigTest, ArchiveFlagsComeFromTheLastRowOfEachKind)
{
    // The rows are, in order: type 1 off, type 3 on, type 2 on, type 7 off. Both flags end up 1,
    // although the first and the last rows are off.
    AddRow(u"archiveconnections", {{u"Archive_DataStoreType", ComVariant(LONG(1))}, {u"Archive_Enabled", ComVariant(LONG(0))}});
    AddRow(u"archiveconnections", {{u"Archive_DataStoreType", ComVariant(LONG(3))}, {u"Archive_Enabled", ComVariant(LONG(1))}});
    AddRow(u"archiveconnections", {{u"Archive_DataStoreType", ComVariant(LONG(2))}, {u"Archive_Enabled", ComVariant(LONG(1))}});
    AddRow(u"archiveconnections", {{u"Archive_DataStoreType", ComVariant(LONG(7))}, {u"Archive_Enabled", ComVariant(LONG(0))}});
    Loaded l(&log_);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.config.m_archiveEnabled, 1);
    EXPECT_EQ(l.config.m_archiverEnabled, 1);
}

TEST_F(ConfigTest, AFailingArchiveReadIsLoggedAndTheLoadGoesOn)
{
    CMtaConfig config(&log_);
    ASSERT_EQ(config.Init(), S_OK);
    // The values are preset to 7 and 8, so finding them unchanged shows that the failed archive
    // read stored nothing.
    config.m_archiveEnabled = 7;
    config.m_archiverEnabled = 8;
    // Public contacts are enabled and given a row, so the test can show that reading goes on past
    // the archive failure.
    Store({{u"IZQ_PublicContacts_enabled", ComVariant(LONG(1))}});
    // A row whose enabled flag is no number cannot be read.
    AddRow(u"archiveconnections",
           {{u"Archive_DataStoreType", ComVariant(LONG(1))}, {u"Archive_Enabled", ComVariant(u"yes")}});
    AddRow(u"publiccontactssettings", {{u"PC_Mode", ComVariant(LONG(1))}, {u"PC_Server", ComVariant(u"ews.example")}});

    ASSERT_TRUE(config.Load(nullptr));
    // 0x80020005 is the type-mismatch HRESULT, raised when the text "yes" is read where a number
    // is expected.
    EXPECT_TRUE(log_.Has("E: Failed to get directories. 0x80020005")) << ::testing::PrintToString(log_.Lines());
    EXPECT_EQ(config.m_archiveEnabled, 7);
    EXPECT_EQ(config.m_archiverEnabled, 8);
    EXPECT_EQ(config.m_publicContactsEnabled, 1);
    EXPECT_EQ(config.GetPublicContactsSettings().server, "ews.example");
}

TEST_F(ConfigTest, AFailingPublicContactsReadIsLoggedAndTheLoadSucceeds)
{
    // A mode that is no number cannot be read: the record's failure is
    // caught and logged, the held settings stay, the load succeeds.
    AddRow(u"publiccontactssettings", {{u"PC_Mode", ComVariant(u"web")}, {u"PC_Server", ComVariant(u"ews.example")}});
    Loaded l(&log_);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"E: CMtaConfig::LoadPublicContactsSettings _ An error occured while "
                                                     "reading public contacts settings from the database (Error: "
                                                     "80020005)"});
    // The held block equals a default-constructed one: the bad row changed nothing.
    EXPECT_EQ(l.config.GetPublicContactsSettings(), PublicContactsSettingsBlock{});
}

TEST_F(ConfigTest, ChangedPublicContactsSettingsMakeTheLookupAgain)
{
    std::vector<PublicContactsSettingsBlock> made;
    bool exists = false;
    AddRow(u"publiccontactssettings", {{u"PC_Mode", ComVariant(LONG(1))}, {u"PC_Type", ComVariant(LONG(1))},
                                       {u"PC_EmailUsername", ComVariant(u"user")}});
    CMtaConfig config;
    // The first hook reports whether the lookup exists, and the second is called to make it and
    // marks it as existing. The third is not given.
    config.SetPublicContactsHooks({[&] { return exists; },
                                   [&](const PublicContactsSettingsBlock &b) {
                                       made.push_back(b);
                                       exists = true;
                                   },
                                   nullptr});
    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.Load(nullptr));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].userName, "user");
    // Neither the settings nor the lookup changed, so nothing is made.
    ASSERT_TRUE(config.Load(nullptr));  // unchanged, and the lookup exists
    EXPECT_EQ(made.size(), 1u);
    exists = false;
    // The settings are the same as before, yet the lookup is made again because the first hook now
    // reports it missing.
    ASSERT_TRUE(config.Load(nullptr));  // the lookup went away
    EXPECT_EQ(made.size(), 2u);
}

TEST_F(ConfigTest, ValuesConvertByTheirType)
{
    // A port stored as text and a flag word stored unsigned with bit 31 set.
    Store({{u"IZQ_QLX_SMTPport", ComVariant(u"587")}});
    ComVariant flags;
    flags.vt = VT_UI4;
    // 0x80000400 has bit 31 and bit 10 set. Bit 10 turns POP3 on, and the VT_UI4 word is kept bit
    // for bit in m_flags.
    flags.ulVal = 0x80000400u;
    Store({{u"IZQ_Flags", flags}});
    Loaded l;
    ASSERT_TRUE(l.ok);
    // The text "587" is converted to the number 587.
    EXPECT_EQ(l.config.m_smtpPort, 587);
    EXPECT_EQ(l.config.m_pop3Enable, 1);
    EXPECT_EQ(static_cast<uint32_t>(l.config.m_flags.load()), 0x80000400u);
}

TEST_F(ConfigTest, TheSmtpPasswordIsStoredScrambled)
{
    Loaded l;
    ASSERT_TRUE(l.ok);
    l.config.SetSmtpPassword("s3cret \xE2\x82\xAC");
    ASSERT_TRUE(l.config.Save(nullptr));
    std::string stored = velt::charset::Utf16ToUtf8(Stored(u"IZQ_MTA_SMTPpswd").AsString());
    // The stored value starts with the byte 0x01, and UnscrambleMarked turns it back into the
    // original UTF-8 text.
    EXPECT_EQ(stored.front(), '\x01');
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(UnscrambleMarked(stored), "s3cret \xE2\x82\xAC");

    Loaded again;
    EXPECT_EQ(again.config.GetSmtpPassword(), "s3cret \xE2\x82\xAC");
    // A password stored in plain text stays readable.
    Store({{u"IZQ_MTA_SMTPpswd", ComVariant(u"plain")}});
    Loaded plain;
    EXPECT_EQ(plain.config.GetSmtpPassword(), "plain");
}

TEST_F(ConfigTest, SaveWritesTheRegistryAndTheDatabase)
{
    Loaded l;
    ASSERT_TRUE(l.ok);
    l.config.SetDomainFax("fax.example");
    l.config.SetSmtpServer("smtp.example");
    // A scan time of 0 is saved, but the next load raises it to 1.
    l.config.m_scanTime = 0;
    l.config.m_pop3Port = 995;
    ASSERT_TRUE(l.config.Save(nullptr));
    EXPECT_EQ(GetString("", "DomainFax"), "fax.example");
    // The Sink domain list joins with semicolons the held fax and SMS domains, followed by the
    // default fax and SMS domains.
    EXPECT_EQ(GetString("\\Sink", "Domain"), "fax.example;sms.quorvel;fax.quorvel;sms.quorvel");
    EXPECT_EQ(Stored(u"IZQ_QLX_SMTPsrvr").AsString(), u"smtp.example");
    EXPECT_EQ(Stored(u"IZQ_QLX_POP3port").lVal, 995);

    Loaded again;
    EXPECT_EQ(again.config.GetDomainFax(), "fax.example");
    EXPECT_EQ(again.config.m_scanTime, 1);
}

TEST_F(ConfigTest, MissingOcrSettingsFallBackAndAreWrittenBack)
{
    // Only the OCR outbound path is removed. The load still succeeds with a warning, uses the OCR
    // defaults, and writes the setting back as empty text.
    DeleteSetting("IZQ_OCR_Outbound_path");
    Loaded l(&log_);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(log_.Has("W: CMtaConfig::loadconfig:  Failed to load OCR-related configuration.  Using default values."));
    EXPECT_EQ(l.config.m_ocrOutboundMaxPages, 5);
    EXPECT_EQ(l.config.m_ocrOutboundFlags, 0);
    EXPECT_EQ(Stored(u"IZQ_OCR_Outbound_path").AsString(), u"");
}

TEST_F(ConfigTest, AnotherMissingSettingFailsTheLoad)
{
    // Without the SMTP port, the load fails and logs 0x80070057, which is E_INVALIDARG. scantime 0
    // checks that the clamp still applies to what was read before the failure.
    DeleteSetting("IZQ_QLX_SMTPport");
    SetDword("\\E2FG", "scantime", 0);
    SetString("", "DomainFax", "fax.example");
    Loaded l(&log_);
    EXPECT_FALSE(l.ok);
    ASSERT_EQ(log_.Lines().size(), 1u);
    // rfind with position 0 checks only the start of the line; the text that follows is not pinned
    // down.
    EXPECT_EQ(log_.Lines()[0].rfind("E: CMtaConfig::loadconfig: failed to load config[0x80070057, ", 0), 0u);
    // What was read before the failure stays; the scan time is never below 1.
    EXPECT_EQ(l.config.GetDomainFax(), "fax.example");
    EXPECT_EQ(l.config.m_scanTime, 1);
}

TEST_F(ConfigTest, WithoutInitLoadAndSaveFailAndLog)
{
    CMtaConfig config(&log_);
    EXPECT_FALSE(config.Load(nullptr));
    EXPECT_FALSE(config.Save(nullptr));
    auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Without Init, both calls fail with 0x80004003, which is E_POINTER, and each logs one line.
    EXPECT_EQ(lines[0].rfind("E: CMtaConfig::loadconfig: failed to load config[0x80004003, ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("E: CMtaConfig::saveconfig: failed to save config[0x80004003, ", 0), 0u);
    // The pointer is preset to a non-null value, so the test can show that GetDatabase clears it
    // when it fails.
    IVeltDb *db = reinterpret_cast<IVeltDb *>(1);
    EXPECT_EQ(config.GetDatabase(&db), E_POINTER);
    EXPECT_EQ(db, nullptr);
}

// Child side of the cross-process test: a configuration that saves the
// SMTP server given as argument, or (argument "unsaved:...") only sets it
// on the database connection without saving.
VELT_CHILD_ROLE(ConfigWriter)
{
    // The child registers the server itself instead of relying on the fixture's SetUp.
    velt::serverdb::RegisterServer();
    std::string arg = velt::testing::ChildArg();
    CMtaConfig config;
    // Exit codes 10 to 13 tell the parent which step failed; 0 means success.
    if (config.Init() != S_OK || !config.Load(nullptr))
        return 10;
    if (arg.rfind("unsaved:", 0) == 0) {
        ComPtr<IVeltDb> db;
        ComPtr<IVeltDbSettings> settings;
        if (config.GetDatabase(db.Receive()) != S_OK || db.As(&settings) != S_OK)
            return 11;
        // substr(8) drops the eight characters of "unsaved:".
        ComVariant value(velt::charset::Utf8ToUtf16(arg.substr(8)));
        // The value is set on the connection but never saved, so another process should not see
        // it.
        return settings->SetValue(ComBstr(u"IZQ_QLX_SMTPsrvr").Get(), value) == S_OK ? 0 : 12;
    }
    config.SetSmtpServer(arg.c_str());
    return config.Save(nullptr) ? 0 : 13;
}

TEST_F(ConfigTest, ASaveInAnotherProcessReachesTheNextLoad)
{
    Loaded l;
    ASSERT_TRUE(l.ok);
    // Wait returns the child's exit code; 0 means its save succeeded.
    ASSERT_EQ(velt::testing::ChildProcess("ConfigWriter", "smtp.saved").Wait(), 0);
    ASSERT_TRUE(l.config.Load(nullptr));
    EXPECT_EQ(l.config.GetSmtpServer(), "smtp.saved");

    ASSERT_EQ(velt::testing::ChildProcess("ConfigWriter", "unsaved:smtp.unsaved").Wait(), 0);
    ASSERT_TRUE(l.config.Load(nullptr));
    // The child's unsaved value is not seen, so the next load still reads smtp.saved.
    EXPECT_EQ(l.config.GetSmtpServer(), "smtp.saved");
}
