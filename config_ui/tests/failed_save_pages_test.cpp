// Tests of the pages' answer to a save that fails, and to a configuration
// that does not load at OK, without a display: the failure is logged, the
// one warning shown, the sheet stays open with the user's change, the
// stored settings stay as they were, and OK saves the change once the
// store answers again.
#include "config_ui/page_config_archiving.h"
#include "config_ui/page_config_cover_pages.h"
#include "config_ui/page_config_load.h"
#include "config_ui/page_config_mail_archive.h"
#include "config_ui/page_config_ocr.h"
#include "config_ui/page_config_ocr_inbound.h"
#include "config_ui/page_config_ocr_outbound.h"
#include "config_ui/page_config_other.h"
#include "config_ui/page_config_pop3_connector.h"
#include "config_ui/tests/page_fixture.h"

#include <sqlite3.h>

#include <functional>

namespace {

// FailedSavePagesTest adds a way to make registry writes fail, for the pages that store their
// settings in the registry rather than in the configuration object.
class FailedSavePagesTest : public velt::testing::PageTest {
protected:
    // RefuseRegistryWrites - every value written to this machine's registry
    // fails (or, with `refuse` false, succeeds again), as a full or damaged
    // registry file would.
    void RefuseRegistryWrites(bool refuse)
    {
        // The machine's registry here is the SQLite file registry.db in the environment's machine
        // folder, so triggers on it affect every registry write the pages make.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((env_.machine() / "registry.db").c_str(), &db), SQLITE_OK);
        // Both INSERT and UPDATE are aborted, because a save either creates a value or changes an
        // existing one. Refusing only one would let some writes through.
        const char *sql = refuse ? "CREATE TRIGGER refuse_insert BEFORE INSERT ON vals"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                   "CREATE TRIGGER refuse_update BEFORE UPDATE ON vals"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                 : "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;";
        // sqlite3_exec runs the semicolon-separated statements of the string in one call. EXPECT
        // rather than ASSERT lets the handle still be closed when a statement fails.
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_F(FailedSavePagesTest, AFailedSaveIsLoggedShownAndKeepsTheSheetOpen)
{
    OpenServiceLog();
    SetDword("", "ocr_language_spelling", 0);  // the OCR page writes only to a key it could read
    struct Case {
        const char *settings;
        int sheet, page;
        bool registry;     // the page writes the registry, not the configuration
        size_t goodSaves;  // configuration saves of earlier pages that succeed
        // Makes the case's change on the open page the way a user would.
        std::function<void(CSheetConfig &)> change;
        // Reads the store to tell whether the change was saved.
        std::function<bool()> saved;
        std::vector<std::pair<std::string, int>> afterSave;  // boxes of a successful save
    };
    using Sheet = CSheetConfig;
    // Builds a fresh CMtaConfig, loads it from the store and reads one field through a member
    // pointer. For example, stored(&CMtaConfig::m_preferredFormat) is 1 after the cover-pages
    // change is saved. Uninit runs on both paths.
    auto stored = [](auto field) {
        CMtaConfig fresh;
        bool ok = fresh.Init() == S_OK && fresh.Load(nullptr);
        // A failed Init or Load yields -1, so a check such as "== 1" fails instead of reading an
        // unloaded field.
        long value = ok ? static_cast<long>((fresh.*field).load()) : -1;
        fresh.Uninit();
        return value;
    };
    // Each case names its sheet number, the page's index within that sheet, where it writes, and
    // how many configuration saves succeed first.
    for (const Case &c : std::vector<Case>{
             {"cover-pages", 3, 0, false, 0,
              [](Sheet &s) { s.m_pageCoverPages.m_conversion.UserSelect(1); },
              [&] { return stored(&CMtaConfig::m_preferredFormat) == 1; }, {}},
             {"Other", 1, 0, true, 0,
              [](Sheet &s) { s.m_pageOther.GetDlgItem(CPageConfigOther::kNoStoreSent)->UserClick({}); },
              [] { return GetDword(CPageConfigOther::kAdvancedKey, "no_store_sent") == 1; }, {}},
             {"OCR", 5, 0, true, 0,
              [](Sheet &s) { s.m_pageOcr.GetDlgItem(CPageConfigOCR::kSpelling)->UserClick({}); },
              [] { return GetDword(CPageConfigOCR::kConfigKey, "ocr_language_spelling") == 1; }, {}},
             {"inbound OCR", 5, 1, false, 0,
              [](Sheet &s) { s.m_pageOcrInbound.GetDlgItem(CPageConfigOCRInbound::kOption1)->UserClick({}); },
              [&] { return stored(&CMtaConfig::m_ocrInboundOption1) == 1; }, {}},
             {"outbound OCR", 5, 2, false, 0,
              [](Sheet &s) { s.m_pageOcrOutbound.SetDlgItemText(CPageConfigOCROutbound::kPageLimit, "7"); },
              [&] { return stored(&CMtaConfig::m_ocrOutboundMaxPages) == 7; }, {}},
             {"mail-archive", 2, 0, false, 0,
              [](Sheet &s) {
                  s.m_pageMailArchive.GetDlgItem(CPageConfigMailArchive::kSent)->UserClick({});
                  s.m_pageMailArchive.SetDlgItemText(CPageConfigMailArchive::kAddress, "archive@example.com");
              },
              [&] { return stored(&CMtaConfig::m_mailArchiveOption2) == 1; }, {}},
             {"archiving", 2, 1, false, 1,  // the mail-archive page saves first
              [](Sheet &s) { s.m_pageArchiving.CheckDlgButton(CPageConfigArchiving::kAlternate, 1); },
              [&] { return stored(&CMtaConfig::m_doAlternateFormat) == 1; },
              {{UiLoadString(CPageConfigArchiving::kAskRestart), IDNO},
               {UiLoadString(CPageConfigArchiving::kNotRestarted), IDOK}}},
         }) {
        SCOPED_TRACE(c.settings);
        // The sheet number picks which set of pages opens. SetActivePage then moves to the page
        // index of the case.
        CSheetConfig sheet(c.sheet, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(sheet.SetActivePage(c.page));
        c.change(sheet);
        // Registry pages fail through the SQLite triggers. Configuration pages fail through
        // goodSaves, which lets that many saves succeed before refusing.
        if (c.registry)
            RefuseRegistryWrites(true);
        else
            config_.goodSaves = c.goodSaves;
        config_.savedFor.clear();
        // Exactly one not-saved warning is expected. A second box would show up as unexpected.
        boxes_->Expect(UiLoadString(kConfigNotSavedString), IDOK);
        EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
        EXPECT_FALSE(sheet.IsEnded());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        // The log line names the case's settings, for example "the OCR settings could not be saved
        // for this machine".
        EXPECT_NE(ServiceLog().find(std::string("the ") + c.settings + " settings could not be saved for this machine"),
                  std::string::npos)
            << ServiceLog();
        EXPECT_FALSE(c.saved());

        // The change is still on the page: OK saves it once writes succeed.
        if (c.registry)
            RefuseRegistryWrites(false);
        // SIZE_MAX lifts the limit, so every later configuration save succeeds.
        config_.goodSaves = SIZE_MAX;
        // Only the archiving case raises boxes on a successful save: a restart question answered
        // No, then a notice answered OK.
        for (const auto &[text, answer] : c.afterSave)
            boxes_->Expect(text, answer);
        // The change made before the failed OK is still on the page, so this OK saves it without
        // the case repeating it.
        EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(sheet.IsEnded());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_TRUE(c.saved());
    }
}

// The configuration loads when the sheet opens, then fails at OK (the
// configuration object's fault switch): nothing is written over the stored
// settings, and the change is saved once the configuration loads again.
TEST_F(FailedSavePagesTest, AFailedLoadAtOkIsLoggedShownAndKeepsTheSheetOpen)
{
    // The configuration loads when the sheet opens and fails to load at OK. For each page, nothing
    // is saved, the case's warning is shown once, the log names the load as the cause, and the
    // same OK saves the change once loading works again.
    OpenServiceLog();
    // Stored settings the pages show and must keep.
    config_.m_installMode = CSheetConfig::kInstallModePop3;
    config_.SetSmtpServer("mail.example.org");
    config_.m_smtpPort = 25;
    config_.SetPop3Server("pop.example.org");
    config_.SetPop3Mailbox("fax");
    config_.m_scanTime = 5;
    config_.m_preferredFormat = 0;
    config_.m_ocrScannedPages = 3;
    config_.m_ocrOutboundMaxPages = 4;
    config_.m_doAlternateFormat = 0;
    config_.SetMailArchiveAddress("old@example.com");
    ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
    // An existing folder is made for the outbound OCR case, because that page refuses a path that
    // is not an existing folder.
    std::filesystem::path ocrFolder = env_.root() / "ocrtext";
    std::filesystem::create_directories(ocrFolder);

    // Like the fixture-level helper, but generic over the read. A failed Init or Load returns a
    // value-initialized result, such as an empty string or 0, so the saved check fails.
    auto stored = [](auto read) {
        CMtaConfig fresh;
        bool ok = fresh.Init() == S_OK && fresh.Load(nullptr);
        auto value = ok ? read(fresh) : decltype(read(fresh)){};
        fresh.Uninit();
        return value;
    };
    using Sheet = CSheetConfig;
    struct Case {
        const char *settings;
        int sheet;
        // Returns the sheet's member page for the case, so the page can be activated and applied
        // through its base class.
        std::function<CPropertyPage &(Sheet &)> page;
        bool ownApply;  // an earlier page of the sheet loads first: the page's own apply
        // The expected box text. It is the not-loaded string for every case except outbound OCR,
        // which expects a box reading "Error".
        std::string shown;
        std::function<void(Sheet &)> change;
        std::function<bool()> saved;
        std::vector<std::pair<std::string, int>> afterSave;
    };
    const std::string notLoaded = UiLoadString(kConfigNotLoadedForSaveString);
    for (const Case &c : std::vector<Case>{
             {"e-mail-to-fax gateway", 0, [](Sheet &s) -> CPropertyPage & { return s.m_pageE2FG; }, false, notLoaded,
              [](Sheet &s) { s.m_pageE2FG.SetDlgItemText(CPageConfigE2FG::kServer, "relay.example.org"); },
              [&] { return stored([](CMtaConfig &f) { return f.GetSmtpServer(); }) == "relay.example.org"; }, {}},
             {"POP3 connector", 0, [](Sheet &s) -> CPropertyPage & { return s.m_pagePop3Connector; }, true, notLoaded,
              [](Sheet &s) { s.m_pagePop3Connector.SetDlgItemText(CPageConfigPOP3Connector::kScanTime, "9"); },
              [&] { return stored([](CMtaConfig &f) { return f.m_scanTime.load(); }) == 9; }, {}},
             {"cover-pages", 3, [](Sheet &s) -> CPropertyPage & { return s.m_pageCoverPages; }, false, notLoaded,
              [](Sheet &s) { s.m_pageCoverPages.m_conversion.UserSelect(1); },
              [&] { return stored([](CMtaConfig &f) { return f.m_preferredFormat.load(); }) == 1; }, {}},
             {"mail-archive", 2, [](Sheet &s) -> CPropertyPage & { return s.m_pageMailArchive; }, false, notLoaded,
              [](Sheet &s) { s.m_pageMailArchive.SetDlgItemText(CPageConfigMailArchive::kAddress, "new@example.com"); },
              [&] { return stored([](CMtaConfig &f) { return f.GetMailArchiveAddress(); }) == "new@example.com"; },
              {}},
             {"archiving", 2, [](Sheet &s) -> CPropertyPage & { return s.m_pageArchiving; }, true, notLoaded,
              [](Sheet &s) { s.m_pageArchiving.CheckDlgButton(CPageConfigArchiving::kAlternate, 1); },
              [&] { return stored([](CMtaConfig &f) { return f.m_doAlternateFormat.load(); }) == 1; },
              {{UiLoadString(CPageConfigArchiving::kAskRestart), IDNO},
               {UiLoadString(CPageConfigArchiving::kNotRestarted), IDOK}}},
             {"inbound OCR", 5, [](Sheet &s) -> CPropertyPage & { return s.m_pageOcrInbound; }, false, notLoaded,
              [](Sheet &s) { s.m_pageOcrInbound.SetDlgItemInt(CPageConfigOCRInbound::kScannedPages, 8); },
              [&] { return stored([](CMtaConfig &f) { return f.m_ocrScannedPages.load(); }) == 8; }, {}},
             {"outbound OCR", 5, [](Sheet &s) -> CPropertyPage & { return s.m_pageOcrOutbound; }, false, "Error",
              [&](Sheet &s) {
                  s.m_pageOcrOutbound.GetDlgItem(CPageConfigOCROutbound::kEnable)->UserClick({});
                  s.m_pageOcrOutbound.SetDlgItemText(CPageConfigOCROutbound::kPath, ocrFolder.string());
                  s.m_pageOcrOutbound.SetDlgItemInt(CPageConfigOCROutbound::kPageLimit, 7);
              },
              [&] { return stored([](CMtaConfig &f) { return f.m_ocrOutboundMaxPages.load(); }) == 7; }, {}},
         }) {
        SCOPED_TRACE(c.settings);
        CSheetConfig sheet(c.sheet, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        CPropertyPage &page = c.page(sheet);
        ASSERT_TRUE(sheet.SetActivePage(&page));
        c.change(sheet);
        // Loading is switched off only after Create, so the sheet opened with loaded values and
        // only the load at OK fails.
        config_.loads = false;
        config_.savedFor.clear();
        boxes_->Expect(c.shown, IDOK);
        // With ownApply, OnApply is called on the page directly, so the failure reached is this
        // page's own load and not that of a page saved before it.
        EXPECT_FALSE(c.ownApply ? page.OnApply() : sheet.PressButton(PSBTN_OK));
        EXPECT_FALSE(sheet.IsEnded());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        // No save was attempted for any server, so the failed load wrote nothing over the stored
        // settings.
        EXPECT_TRUE(config_.savedFor.empty());
        // The log line carries the reason after a colon: the configuration could not be loaded.
        EXPECT_NE(ServiceLog().find(std::string("the ") + c.settings +
                                    " settings could not be saved for this machine: the configuration could not be loaded"),
                  std::string::npos)
            << ServiceLog();
        EXPECT_FALSE(c.saved());

        // Loading works again. The change is still on the page, so OK saves it.
        config_.loads = true;
        for (const auto &[text, answer] : c.afterSave)
            boxes_->Expect(text, answer);
        EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(sheet.IsEnded());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_TRUE(c.saved());
    }
    // What no page changed is still there.
    EXPECT_EQ(stored([](CMtaConfig &f) { return f.GetPop3Server(); }), "pop.example.org");
}

}  // namespace
