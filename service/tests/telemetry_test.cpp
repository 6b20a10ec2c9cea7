// Tests of what the service reports to the telemetry library.
#include "service/telemetry.h"

#include "service/null_reports.h"

#include "platform/adsi/directory.h"
#include "platform/unicode/utf8.h"
#include "platform/files/replace_file.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// RecordingReports - a report generator that keeps what it was asked to send
// (generic reports, the only kind the telemetry sends).
struct RecordingReports : CNullReports {
    // Holds one call's arguments converted to UTF-8: subject keeps text1 and body keeps text2, and
    // the two unnamed text arguments are dropped.
    struct Report {
        int type;
        std::string recipient, subject, body;
    };
    std::vector<Report> reports;
    int CreateGenericReport(int type, const char16_t *, const char16_t *recipient, const char16_t *,
                            const char16_t *text1, const char16_t *text2) override
    {
        reports.push_back({type, velt::charset::Utf16ToUtf8(recipient), velt::charset::Utf16ToUtf8(text1),
                           velt::charset::Utf16ToUtf8(text2)});
        // Returns 1 for every report; the tests look only at what was kept.
        return 1;
    }
};

// Writes one value under the service's Config key in HKEY_LOCAL_MACHINE, creating the key if
// needed. A failed ASSERT returns only from this helper, not from the calling test.
void SetConfig(const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltcomm\\Quorvel\\Config", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// UseStrings - the telemetry's resource texts for one test.
void UseStrings(const std::map<UINT, std::string> &strings)
{
    // Copies the map into the loader, so the caller's temporary table may go once this returns. An
    // id missing from it gives false and leaves text as it was.
    SetTelemetryStrings([strings](UINT id, std::string &text) {
        auto it = strings.find(id);
        return it != strings.end() && (text = it->second, true);
    });
}

// Notification - one from "telemetry" to the administrator, with count
// entries whose values are "v0" to "v5" and whose text is given.
callhome::CallNotification Notification(size_t count, const std::u16string &text)
{
    callhome::CallNotification n;
    n.value = "telemetry";
    n.recipient = "admin@example.com";
    callhome::CallNotificationEntry e;
    for (int i = 0; i < 6; ++i)
        e.values[i] = "v" + std::to_string(i);
    e.text = text;
    // Every entry is a copy of the same e, so a count of 2 gives two identical entries.
    n.entries.assign(count, e);
    return n;
}

}  // namespace

// With stored bytes, the text is their uppercase hex in order, whatever the number. Without them,
// the number sets a single digit of the 32, and a number with no entry of its own (7), or none at
// all, gives the same text as 1.
TEST(Telemetry, OcrLanguageSetTable)
{
    const BYTE stored[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 3, 4, 5, 6, 0xFF};
    struct Case {
        const BYTE *languages;
        int number;  // -1: missing
        const char *text;
    } cases[] = {
        {stored, 4, "0123456789ABCDEF00010203040506FF"},
        {nullptr, 4, "00000000000000000020000000000000"},  // 19th digit is 2
        {nullptr, 1, "00000000000000000100000000000000"},
        {nullptr, 2, "00000000000000000200000000000000"},
        {nullptr, 3, "00000000000000000400000000000000"},
        {nullptr, 5, "00000000000000000004000000000000"},
        {nullptr, 6, "00000000000000000800000000000000"},
        {nullptr, 7, "00000000000000000100000000000000"},
        {nullptr, -1, "00000000000000000100000000000000"},
    };
    for (const auto &c : cases) {
        // A negative number marks a missing value, and a null pointer is passed in place of &n.
        DWORD n = static_cast<DWORD>(c.number);
        EXPECT_EQ(OcrLanguagesText(c.languages, c.number < 0 ? nullptr : &n), c.text) << c.number;
    }
}

// The version text is major.minor.build followed by " - Server", or " - Client" when productType
// is the workstation type; a default OsVersionFacts gives Server. The service pack text is empty
// while servicePackMajor is 0 and otherwise reads major.minor, e.g. 2 and 1 give "2.1". User modes
// 1, 3 and 4 have names, and 2 has an empty text.
TEST(Telemetry, VersionAndServicePackTexts)
{
    OsVersionFacts f;
    f.major = 6;
    f.minor = 3;
    f.build = 9600;
    EXPECT_EQ(OsVersionText(f), "6.3.9600 - Server");
    f.productType = VER_NT_WORKSTATION;
    EXPECT_EQ(OsVersionText(f), "6.3.9600 - Client");
    EXPECT_EQ(ServicePackText(f), "");  // no service pack, whatever the minor version
    f.servicePackMajor = 2;
    EXPECT_EQ(ServicePackText(f), "2.0");  // the service pack's minor, not the system's
    f.servicePackMinor = 1;
    EXPECT_EQ(ServicePackText(f), "2.1");
    EXPECT_STREQ(UserModeText(1), "DSType_AD");
    EXPECT_STREQ(UserModeText(2), "");
    EXPECT_STREQ(UserModeText(3), "DSType_SMTPDB");
    EXPECT_STREQ(UserModeText(4), "DSType_VELTDS");
}

// The OS entries are always collected, the service pack as an empty text when there is none. The
// language and OCR entries come only from values in the Config key: ocr_language_set 4 gives the
// table test's text for 4, and once ocr_languages holds 16 bytes those are used instead, as hex.
TEST(Telemetry, CollectReadsTheConfigKeyAndTheSystem)
{
    velt::testing::TempEnv env;
    callhome::CallItemsHolder bare;
    TelemetryCollect(bare, nullptr);
    EXPECT_TRUE(bare.Has("os.ver"));
    EXPECT_EQ(bare.Get("os.servicePack"), "");
    EXPECT_TRUE(bare.Has("os.architecture"));
    EXPECT_FALSE(bare.Has("quorvel.language"));
    EXPECT_FALSE(bare.Has("quorvel.ocr.languages"));  // no Config key

    DWORD set = 4;
    SetConfig("ocr_language_set", REG_DWORD, &set, sizeof set);
    callhome::CallItemsHolder h;
    TelemetryCollect(h, nullptr);
    EXPECT_FALSE(h.Has("quorvel.language"));
    EXPECT_EQ(h.Get("quorvel.ocr.languages"), "00000000000000000020000000000000");
    // The size 3 counts the terminating null of "de".
    SetConfig("Language", REG_SZ, "de", 3);
    const BYTE stored[16] = {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55};
    SetConfig("ocr_languages", REG_BINARY, stored, sizeof stored);
    callhome::CallItemsHolder h2;
    TelemetryCollect(h2, nullptr);
    EXPECT_EQ(h2.Get("quorvel.language"), "de");
    EXPECT_EQ(h2.Get("quorvel.ocr.languages"), "AA000000000000000000000000000055");
}

// Facts that do not apply are removed from what is sent instead of being sent empty. With
// installMode 1, the call asks the directory. Without directory data it fails with
// ERROR_NO_SUCH_DOMAIN; once the file lists a server object it succeeds, and that object's
// serialNumber is sent after a '|'.
TEST(Telemetry, ConfigurationFactsRemoveWhatDoesNotApplyAndAskTheDirectoryInMode1)
{
    velt::testing::TempEnv env;
    RecordingReports reports;
    ASSERT_EQ(RegisterTelemetry(&reports), S_OK);

    TelemetryConfigFacts f;
    f.archiveEnabled = 1;
    f.archiveStoreType = "SQL";
    f.publicContactsEnabled = 1;
    f.publicContactsType = 1;
    f.ewsDiscovery = 1;
    f.userMode = 4;
    EXPECT_EQ(AddTelemetryData(f), E_FAIL);  // the Exchange list was not asked for
    // After each SendReport, the test reads the sent values back through ReadValues.
    callhome::TheCallHome().SendReport();
    auto v = callhome::CCallHome::ReadValues();
    EXPECT_EQ(v["quorvel.archiving.dbType"], "SQL");
    EXPECT_EQ(v["quorvel.pubcont.Type"], "EWS");
    EXPECT_EQ(v["quorvel.pubcont.Mode"], "EWS_Manual");
    EXPECT_EQ(v["quorvel.UserMode"], "DSType_VELTDS");
    EXPECT_EQ(v.count("exchange"), 0u);

    TelemetryConfigFacts off;
    off.installMode = 1;
    off.userMode = 2;
    EXPECT_EQ(AddTelemetryData(off), HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN));
    std::filesystem::create_directories(env.machine() / "directory");
    // Once this file exists under the machine folder, the same AddTelemetryData call succeeds.
    velt::platform::ReplaceFileContents((env.machine() / "directory/directory.txt").string(),
                                        "rootDSE\tconfigurationNamingContext=CN=Configuration,DC=c\n"
                                        "CN=A,CN=Configuration,DC=c\tobjectCategory=msExchExchangeServer\t"
                                        "objectClass=msExchExchangeServer\tserialNumber=Version 15.2\n");
    EXPECT_EQ(AddTelemetryData(off), S_OK);
    callhome::TheCallHome().SendReport();
    v = callhome::CCallHome::ReadValues();
    EXPECT_EQ(v.count("quorvel.archiving.dbType"), 0u);
    EXPECT_EQ(v.count("quorvel.pubcont.Type"), 0u);  // removed, not sent empty
    EXPECT_EQ(v.count("quorvel.pubcont.Mode"), 0u);
    EXPECT_EQ(v["quorvel.pubcont.Enabled"], "0");
    // User mode 2 has an empty text, and this entry is kept with that empty value, unlike the
    // removed ones.
    EXPECT_EQ(v["quorvel.UserMode"], "");
    EXPECT_EQ(v["exchange"], "|Version 15.2");
    // Ends the call-home state set up by RegisterTelemetry at the start of the test.
    callhome::TheCallHome().Uninit();
}

// One report of type 4 goes to the notification's recipient, with the 60000 text as subject. The
// body is the 60001 format filled with the notification's value, then, for each entry, a separator
// and the 60002 to 60005 formats filled with values 1, the text, 0 and 5.
TEST(Telemetry, ANotificationWithEntriesBecomesOneAdministratorMessage)
{
    velt::testing::TempEnv env;
    UseStrings({
        {60000, "Notice"}, {60001, "From %s"}, {60002, "Id %s"},
        {60003, "Text %s"}, {60004, "First %s"}, {60005, "Sixth %s"},
    });
    RecordingReports reports;
    TelemetryNotify(Notification(0, u""), &reports);
    EXPECT_TRUE(reports.reports.empty());  // no entries: nothing

    TelemetryNotify(Notification(2, u"hello " + std::u16string(2000, u'x')), &reports);
    ASSERT_EQ(reports.reports.size(), 1u);
    const auto &r = reports.reports[0];
    EXPECT_EQ(r.type, 4);
    EXPECT_EQ(r.recipient, "admin@example.com");
    EXPECT_EQ(r.subject, "Notice");
    // "hello " plus 2000 x's arrives as "hello " plus 1018 x's, so the text is cut to 1024
    // characters.
    std::string one = "\r\n\r\n---\r\n\r\nId v1\r\nText hello " + std::string(1018, 'x') +
                      "\r\nFirst v0\r\nSixth v5";
    EXPECT_EQ(r.body, "From telemetry" + one + one);
    // Cleared so later tests do not get this table.
    SetTelemetryStrings(nullptr);
}

// Resource texts with a conversion more than the one text they are given, or
// of another kind, are not used as formats: the body keeps their text and
// the value, and nothing is read that was never passed.
TEST(Telemetry, NotificationTextsWithConversionsTooManyAreNotUsedAsFormats)
{
    // Each refused text is kept as it is, followed by a space and the value, e.g. "First %d v0".
    // "Text %s" and "Sixth %s" are still used as formats.
    velt::testing::TempEnv env;
    UseStrings({
        {60000, "Notice"}, {60001, "From %s (%s)"}, {60002, "Id %s %n"},
        {60003, "Text %s"}, {60004, "First %d"},     {60005, "Sixth %s"},
    });
    RecordingReports reports;
    TelemetryNotify(Notification(1, u"hello"), &reports);
    // Reset before the assertions, so a failed ASSERT cannot leave these strings set for later
    // tests.
    SetTelemetryStrings(nullptr);
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].body,
              "From %s (%s) telemetry\r\n\r\n---\r\n\r\nId %s %n v1\r\nText hello\r\nFirst %d v0\r\nSixth v5");
}
