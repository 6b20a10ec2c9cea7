// Tests of the pages' answer to a save that fails, without a display: the
// failure is logged, the one warning shown, the sheet stays open with the
// user's change, and OK saves it once the store takes writes again.
#include "config_ui/page_config_archiving.h"
#include "config_ui/page_config_cover_pages.h"
#include "config_ui/page_config_load.h"
#include "config_ui/page_config_mail_archive.h"
#include "config_ui/page_config_ocr.h"
#include "config_ui/page_config_ocr_inbound.h"
#include "config_ui/page_config_ocr_outbound.h"
#include "config_ui/page_config_other.h"
#include "config_ui/tests/page_fixture.h"

#include <sqlite3.h>

#include <functional>

namespace {

class FailedSavePagesTest : public velt::testing::PageTest {
protected:
    // RefuseRegistryWrites - every value written to this machine's registry
    // fails (or, with `refuse` false, succeeds again), as a full or damaged
    // registry file would.
    void RefuseRegistryWrites(bool refuse)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((env_.machine() / "registry.db").c_str(), &db), SQLITE_OK);
        const char *sql = refuse ? "CREATE TRIGGER refuse_insert BEFORE INSERT ON vals"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                   "CREATE TRIGGER refuse_update BEFORE UPDATE ON vals"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                 : "DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;";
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
        std::function<void(CSheetConfig &)> change;
        std::function<bool()> saved;
        std::vector<std::pair<std::string, int>> afterSave;  // boxes of a successful save
    };
    using Sheet = CSheetConfig;
    auto stored = [](auto field) {
        CMtaConfig fresh;
        bool ok = fresh.Init() == S_OK && fresh.Load(nullptr);
        long value = ok ? static_cast<long>((fresh.*field).load()) : -1;
        fresh.Uninit();
        return value;
    };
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
        CSheetConfig sheet(c.sheet, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(sheet.SetActivePage(c.page));
        c.change(sheet);
        if (c.registry)
            RefuseRegistryWrites(true);
        else
            config_.goodSaves = c.goodSaves;
        config_.savedFor.clear();
        boxes_->Expect(UiLoadString(kConfigNotSavedString), IDOK);
        EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
        EXPECT_FALSE(sheet.IsEnded());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_NE(ServiceLog().find(std::string("the ") + c.settings + " settings could not be saved for this machine"),
                  std::string::npos)
            << ServiceLog();
        EXPECT_FALSE(c.saved());

        // The change is still on the page: OK saves it once writes succeed.
        if (c.registry)
            RefuseRegistryWrites(false);
        config_.goodSaves = SIZE_MAX;
        for (const auto &[text, answer] : c.afterSave)
            boxes_->Expect(text, answer);
        EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(sheet.IsEnded());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_TRUE(c.saved());
    }
}

}  // namespace
