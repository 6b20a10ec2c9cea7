// Tests of the cover-pages page, the Other page and the service restart
// without a display, with real service processes (this test program) under
// the private machine's control manager.
#include "config_ui/page_config_cover_pages.h"
#include "config_ui/page_config_other.h"
#include "config_ui/restart_mgr.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/scm/service_runtime.h"
#include "platform/testing/test_service.h"

#include <map>

namespace {

// Adds registry and service helpers: DWORD values under the Other page's advanced key, starting a
// service and waiting, reading a service's process id, and stopping without checking the result.
class CoverOtherPagesTest : public velt::testing::PageTest {
protected:
    // Creates the key if missing; an ASSERT failing inside this void helper ends only the helper,
    // not the calling test.
    static void SetAdvanced(const char *name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CPageConfigOther::kAdvancedKey, 0, nullptr, 0,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
                  0);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value), 0);
        RegCloseKey(key);
    }
    static void StartRunning(const char16_t *name) { ASSERT_TRUE(velt::testing::StartAndWait(name)); }
    static pid_t Pid(const std::string &name) { return velt::testing::ServicePid(name); }
    // The result is ignored, so cleanup also passes for a service that is not running.
    static void StopIfRunning(const char16_t *name) { velt::testing::StopAndWait(name); }
};

// Each case sets EnableRTFCoverPages and a stored preferred format, then checks the list size, the
// selected text and the saved code. Without RTF only two items exist, so a stored 5 selects
// nothing and OK saves 0; the value 7 acts like 1 and offers six items.
TEST_F(CoverOtherPagesTest, CoverListsSelectTheFirstItemOfTheCodeAndSaveZeroForNone)
{
    struct Case {
        DWORD enableRtf;
        LONG stored;
        int items;
        const char *selected;  // null: nothing selected
        LONG saved;
    };
    for (const Case &c : std::vector<Case>{{0, 5, 2, nullptr, 0},
                                           {0, 1, 2, "Plain Text -> HTML", 1},
                                           {1, 0, 6, "HTML -> Plain Text -> Rich Text", 0},
                                           {1, 1, 6, "Plain Text -> HTML -> Rich Text", 1},
                                           {1, 3, 6, "Plain Text -> Rich Text -> HTML", 3},
                                           {7, 4, 6, "HTML -> Rich Text -> Plain Text", 4}}) {
        SetDword("", "EnableRTFCoverPages", c.enableRtf);
        config_.m_preferredFormat = c.stored;
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
        CSheetConfig sheet(3, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        CComboBox &combo = sheet.m_pageCoverPages.m_conversion;
        ASSERT_EQ(combo.GetCount(), c.items) << c.stored;
        int sel = combo.GetCurSel();
        // "(none)" gives one text to compare on both sides when nothing is selected.
        EXPECT_EQ(sel >= 0 ? combo.GetItemText(sel) : std::string("(none)"),
                  c.selected ? c.selected : "(none)");
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        Reloaded([&](CMtaConfig &check) { EXPECT_EQ(check.m_preferredFormat.load(), c.saved) << c.stored; });
    }
    // The user's choice is what is saved.
    SetDword("", "EnableRTFCoverPages", 1);
    CSheetConfig sheet(3, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    sheet.m_pageCoverPages.m_conversion.UserSelect(3);  // "Rich Text -> Plain Text -> HTML"
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    // Item 3 saves as code 2: an item's position and its code differ.
    Reloaded([](CMtaConfig &check) { EXPECT_EQ(check.m_preferredFormat.load(), 2); });
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
}

// Only a stored 1 checks a switch; 0 (missing), 2 and 7 all load cleared. Clicking every switch
// then saves the opposite as 0 or 1, and Debug, left alone at a stored 2, is written back as 0
// without any restart question.
TEST_F(CoverOtherPagesTest, OtherSwitchesLoadOnlyFromOneAndSaveAsZeroOrOne)
{
    // value 0: missing
    const std::map<int, std::pair<const char *, DWORD>> stored = {
        {CPageConfigOther::kAllowAll, {"unlimited_allow_all", 1}},
        {CPageConfigOther::kCheckAlso, {"unlimited_checkalso", 2}},
        {CPageConfigOther::kSameNumber, {"allow_same_number_dial", 0}},
        {CPageConfigOther::kNoStoreSent, {"no_store_sent", 1}},
        {CPageConfigOther::kNoStoreFailed, {"no_store_failed", 7}},
    };
    // Entries with value 0 are not written, so that switch's value is missing.
    for (const auto &[id, value] : stored)
        if (value.second)
            SetAdvanced(value.first, value.second);
    SetDword("", "Debug", 2);
    CSheetConfig sheet(1, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigOther &page = sheet.m_pageOther;
    for (const auto &[id, value] : stored)
        EXPECT_EQ(page.IsDlgButtonChecked(id), value.second == 1 ? 1u : 0u) << value.first;
    EXPECT_EQ(page.IsDlgButtonChecked(CPageConfigOther::kDebug), 0u);  // 2 loads as cleared
    // Flip every switch but the debug mode: nothing to restart, no question.
    for (const auto &[id, value] : stored)
        page.GetDlgItem(id)->UserClick({});
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    for (const auto &[id, value] : stored)
        EXPECT_EQ(GetDword(CPageConfigOther::kAdvancedKey, value.first), value.second == 1 ? 0u : 1u) << value.first;
    EXPECT_EQ(GetDword(CPageConfigOther::kConfigKey, "Debug"), 0u);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// Runs two installed services, flips Debug Mode and answers the restart question. No keeps both
// process ids and Yes gives both new ones; either way the sheet is enabled again, the progress bar
// hidden and the timer cleared.
TEST_F(CoverOtherPagesTest, DebugChangeRestartsTheInstalledServicesOnlyOnYes)
{
    // "zqatt" is not installed on this machine; the other two run.
    ASSERT_TRUE(velt::testing::InstallTestService(u"zqserver", 0, 0));
    ASSERT_TRUE(velt::testing::InstallTestService(u"zqmta", 0, 0));
    StartRunning(u"zqserver");
    StartRunning(u"zqmta");
    // Taken once: the No pass runs first so these ids must still match, and the Yes pass must
    // change them.
    pid_t server = Pid("zqserver"), mta = Pid("zqmta");
    ASSERT_NE(server, 0);

    struct Case {
        int answer;
        bool restarted;
    };
    for (const Case &c : std::vector<Case>{{IDNO, false}, {IDYES, true}}) {
        CSheetConfig sheet(1, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        // Read before each pass, since every pass flips the stored value again.
        DWORD before = GetDword(CPageConfigOther::kConfigKey, "Debug");
        sheet.m_pageOther.GetDlgItem(CPageConfigOther::kDebug)->UserClick({});
        boxes_->Expect("Changing 'Debug Mode' requires service restart for:\r\n\r\nzqserver\r\nzqmta\r\n\rDo you want",
                       c.answer);
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_EQ(GetDword(CPageConfigOther::kConfigKey, "Debug"), before == 1 ? 0u : 1u);
        EXPECT_TRUE(sheet.IsWindowEnabled());
        EXPECT_FALSE(sheet.m_pageOther.m_progress.IsWindowVisible());
        EXPECT_EQ(sheet.m_pageOther.m_timer, 0u);
        EXPECT_EQ(velt::scm::ReadServiceStatus("zqserver").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(velt::scm::ReadServiceStatus("zqmta").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(Pid("zqserver") != server, c.restarted);
        EXPECT_EQ(Pid("zqmta") != mta, c.restarted);
    }
    StopIfRunning(u"zqserver");
    StopIfRunning(u"zqmta");
}

// A service that does not exist is skipped, so only first and last have display names. StartAll
// succeeds with last already running, and a second StopAll succeeds with both already stopped.
TEST_F(CoverOtherPagesTest, RestartSkipsMissingServicesAndCountsRunningOnesAsStarted)
{
    ASSERT_TRUE(velt::testing::InstallTestService(u"first", 0, 0));
    ASSERT_TRUE(velt::testing::InstallTestService(u"last", 0, 0));
    StartRunning(u"last");  // already running when the start pass comes
    CRestartMgr restart;
    for (const char *name : {"first", "absent", "last"})
        restart.AddService(name);
    ASSERT_TRUE(restart.OpenSCM());
    std::vector<std::string> names;
    EXPECT_TRUE(restart.GetDisplayNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"first", "last"}));
    EXPECT_TRUE(restart.StartAll());
    EXPECT_EQ(velt::scm::ReadServiceStatus("first").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(velt::scm::ReadServiceStatus("last").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(restart.StopAll());
    EXPECT_EQ(velt::scm::ReadServiceStatus("first").dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(velt::scm::ReadServiceStatus("last").dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Without a running process, the stop pass finds them stopped.
    EXPECT_TRUE(restart.StopAll());
}

// A service still start-pending when the limit passes counts as started,
// and the pass goes on with the next one; the limit is measured on the
// clock given, so nothing here waits 30 s.
TEST_F(CoverOtherPagesTest, AServiceNotRunningAtTheLimitStillCountsAsStartedAndTheNextStarts)
{
    // kUntilReleased keeps slowstart start-pending until it is released further down.
    ASSERT_TRUE(velt::testing::InstallTestService(u"slowstart", velt::testing::test_service::kUntilReleased, 0));
    ASSERT_TRUE(velt::testing::InstallTestService(u"next", 0, 0));
    // A fake clock: sleep only advances now, so the wait limit is reached without real waiting.
    ULONGLONG now = 0;
    ServiceRestartTiming clock;
    clock.now = [&] { return now; };
    clock.sleep = [&](DWORD ms) { now += ms; };
    CRestartMgr restart(clock);
    restart.AddService("slowstart");
    restart.AddService("next");
    ASSERT_TRUE(restart.OpenSCM());
    EXPECT_TRUE(restart.StartAll());
    // The first wait ran to the limit; the next service's own wait may add
    // polls of its own while its process comes up.
    EXPECT_GE(now, static_cast<ULONGLONG>(CRestartMgr::kWaitMs));
    // Still pending, yet StartAll counted it as started and went on.
    EXPECT_EQ(velt::scm::ReadServiceStatus("slowstart").dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_TRUE(velt::testing::WaitForServiceState(u"next", SERVICE_RUNNING));
    // Released and waited for so that the stop below finds it running.
    velt::testing::ReleaseTestService(u"slowstart");
    ASSERT_TRUE(velt::testing::WaitForServiceState(u"slowstart", SERVICE_RUNNING));
    StopIfRunning(u"slowstart");
    StopIfRunning(u"next");
}

}  // namespace
