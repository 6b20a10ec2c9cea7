// Tests of the configuration's INI export and import ("remclient.ini").
#include "service/config/mta_config.h"

#include <fstream>

#include "platform/testing/file_bytes.h"
#include "service/config/tests/config_fixture.h"

using velt::testing::ConfigTest;

namespace {

// kNumbers - every number setting of the INI file.
std::atomic<LONG> CMtaConfig::*const kNumbers[] = {
    &CMtaConfig::m_advancedSettings, &CMtaConfig::m_installMode,       &CMtaConfig::m_smtpPort,
    &CMtaConfig::m_preferredFormat,  &CMtaConfig::m_scanTime,          &CMtaConfig::m_deleteFromServer,
    &CMtaConfig::m_aliasAtServer,    &CMtaConfig::m_lotusNotes,        &CMtaConfig::m_alternateMailer,
    &CMtaConfig::m_pop3Enable,       &CMtaConfig::m_pop3Port,          &CMtaConfig::m_pop3LoginMethod,
    &CMtaConfig::m_archiveEnabled,   &CMtaConfig::m_archiverEnabled,   &CMtaConfig::m_doAlternateFormat,
    &CMtaConfig::m_archiveAltFormat};

// Fill - a configuration with a distinct value in every exported setting.
void Fill(CMtaConfig &c, const std::string &text)
{
    // Each text gets its own prefix, so a value imported into the wrong setting shows up as a
    // mismatch.
    c.SetDomainFax(("fax." + text).c_str());
    c.SetDomainSMS(("sms." + text).c_str());
    c.SetSmtpServer(("smtp." + text).c_str());
    c.SetPop3Server(("pop." + text).c_str());
    c.SetPop3Mailbox(("box." + text).c_str());
    c.SetPop3Password(("pw." + text).c_str());
    c.SetServerSender(("sender@" + text).c_str());
    // The numbers run from 2 upward, one per field in kNumbers order, so m_advancedSettings gets 2
    // and m_archiveAltFormat gets 17. Every setting then differs from every other one and from the
    // defaults 0 and 1.
    LONG n = 2;
    for (auto field : kNumbers)
        c.*field = n++;
}

}  // namespace

TEST_F(ConfigTest, EveryKeyRoundTripsThroughTheIniFile)
{
    // 600 characters plus a two-byte UTF-8 é check that long, non-ASCII text survives the write
    // and the read.
    std::string longText(600, 'L');  // beyond the old 255-character buffers
    CMtaConfig out;
    Fill(out, "example-\xC3\xA9-" + longText);
    // With TRUE, a bare name is written in the program folder, which is where the next line reads
    // it.
    ASSERT_TRUE(out.WriteIni("export.ini", TRUE));
    std::string file = velt::testing::FileBytes(env_.program() / "export.ini");
    EXPECT_NE(file.find("veltArcEnabled"), std::string::npos);
    // Only the scrambled form may appear in the file, never the text Fill set.
    EXPECT_EQ(file.find("pw.example"), std::string::npos);  // the password is scrambled

    CMtaConfig in;
    ASSERT_TRUE(in.ReadIni("export.ini", TRUE));
    // Each getter is called through a member pointer on both objects, and the read copy must equal
    // the written one.
    for (auto get : {&CMtaConfig::GetDomainFax, &CMtaConfig::GetDomainSMS, &CMtaConfig::GetSmtpServer,
                     &CMtaConfig::GetPop3Server, &CMtaConfig::GetPop3Mailbox, &CMtaConfig::GetPop3Password,
                     &CMtaConfig::GetServerSender})
        EXPECT_EQ((in.*get)(), (out.*get)());
    for (auto field : kNumbers)
        EXPECT_EQ((in.*field).load(), (out.*field).load());
}

TEST_F(ConfigTest, AMissingFileImportsEveryDefault)
{
    CMtaConfig c;
    Fill(c, "before");
    // A missing file still counts as a successful import: every setting is reset to its default,
    // overwriting what Fill put there.
    ASSERT_TRUE(c.ReadIni("no-such.ini", TRUE));
    EXPECT_EQ(c.GetDomainFax(), "fax.quorvel");
    EXPECT_EQ(c.GetDomainSMS(), "sms.quorvel");
    EXPECT_EQ(c.GetSmtpServer(), "");
    EXPECT_EQ(c.GetPop3Password(), "");
    EXPECT_EQ(c.m_smtpPort, 0);
    EXPECT_EQ(c.m_scanTime, 1);
    EXPECT_EQ(c.m_deleteFromServer, 1);
    EXPECT_EQ(c.m_aliasAtServer, 1);
    EXPECT_EQ(c.m_archiverEnabled, 0);
}

TEST_F(ConfigTest, TheImportAcceptsBothArchiverKeys)
{
    struct Case {
        const char *archiving;
        LONG archiver;
    } cases[] = {
        {"veltArcEnabled=1\r\n", 1},
        {"vtArcenabled=1\r\n", 1},
        {"vtArcenabled=1\r\nveltArcEnabled=0\r\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before ReadIni opens it.
        std::ofstream(env_.program() / "import.ini") << "[Archiving]\r\n" << c.archiving;
        CMtaConfig config;
        // Here a full path is given with FALSE, unlike the bare names that tests pass with TRUE.
        ASSERT_TRUE(config.ReadIni((env_.program() / "import.ini").c_str(), FALSE));
        EXPECT_EQ(config.m_archiverEnabled, c.archiver) << c.archiving;
    }
}

TEST_F(ConfigTest, SaveExportsRemclientIni)
{
    CMtaConfig config;
    ASSERT_EQ(config.Init(), S_OK);
    ASSERT_TRUE(config.Load(nullptr));
    config.SetSmtpServer("smtp.saved");
    ASSERT_TRUE(config.Save(nullptr));
    // Saving the configuration also exports remclient.ini into the program folder, holding the
    // server that was just set.
    EXPECT_NE(velt::testing::FileBytes(env_.program() / "remclient.ini").find("smtp.saved"), std::string::npos);
}

TEST_F(ConfigTest, TheImportNeverStoresAScanTimeBelowOne)
{
    // Workers read the scan time without the lock and wait by it: an import
    // clamps as a load does, and stores only the clamped value.
    struct Case {
        const char *value;
        LONG scanTime;
    } cases[] = {{"0", 1}, {"4294967291", 1}, {"1", 1}, {"3", 3}};
    for (const Case &c : cases) {
        std::ofstream(env_.program() / "import.ini") << "[Email2FaxGateway]\r\nscantime=" << c.value << "\r\n";
        CMtaConfig config;
        // The field starts at 9, so every expected value shows that the import overwrote it.
        config.m_scanTime = 9;
        ASSERT_TRUE(config.ReadIni((env_.program() / "import.ini").c_str(), FALSE));
        EXPECT_EQ(config.m_scanTime, c.scanTime) << "scantime=" << c.value;
    }
}
