// Tests of the mail-archive and archiving pages and of the archive
// configuration library, without a display: the format lists, the address
// check, the settings saved, the store dialogs over the server database,
// and the restart question with a real service process.
#include "config_ui/archive_config_library.h"
#include "config_ui/archive_store_dlg.h"
#include "config_ui/page_config_archiving.h"
#include "config_ui/page_config_mail_archive.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/scm/service_runtime.h"
#include "platform/telemetry/callhome.h"
#include "platform/testing/test_service.h"
#include "platform/ui/ui_loop.h"

#include <fstream>

namespace {

// Adds helpers to the page fixture for the archiving tests: the image library file in the program
// folder, seeded archive connection rows, reading the codes of a format list, playing the user's
// part in a store dialog, and scripting the two restart boxes.
class ArchivingPagesTest : public velt::testing::PageTest {
protected:
    // Writes a short text file named gdiplus.dll into the program folder, or removes it; the
    // format lists offer more codes when it exists (six and three codes against two).
    void SetImageLibrary(bool present)
    {
        std::filesystem::path file = env_.program() / "gdiplus.dll";
        if (present)
            std::ofstream(file) << "velt-resources 1\n";
        else
            std::filesystem::remove(file);
    }
    // Seeds one row of the archiveconnections table with a fixed server and password; the user and
    // database go from UTF-8 to UTF-16 for the row, and type and enabled set which store the
    // library reads and whether it is on.
    static void AddArchiveRow(LONG type, LONG enabled, const char *database, const char *user)
    {
        AddRow(u"archiveconnections", {{u"Archive_Server", ComVariant(u"srv")},
                                       {u"Archive_UserName", ComVariant(velt::charset::Utf8ToUtf16(user))},
                                       {u"Archive_Password", ComVariant(u"pw")},
                                       {u"Archive_DataBase", ComVariant(velt::charset::Utf8ToUtf16(database))},
                                       {u"Archive_DataStoreType", ComVariant(type)},
                                       {u"Archive_Enabled", ComVariant(enabled)}});
    }
    // Collects each item's data in display order; the items carry the format codes, so {2, 0}
    // means code 2 is listed first and code 0 second, whatever the item texts are.
    static std::vector<LONG> Codes(const CComboBox &combo)
    {
        std::vector<LONG> codes;
        for (int i = 0; i < combo.GetCount(); ++i)
            codes.push_back(static_cast<LONG>(combo.GetItemData(i)));
        return codes;
    }
    // -1 stands for no selection (GetCurSel below zero), the same value the cases use in
    // mailSelected and archSelected.
    static LONG SelectedCode(const CComboBox &combo)
    {
        int sel = combo.GetCurSel();
        return sel < 0 ? -1 : static_cast<LONG>(combo.GetItemData(sel));
    }
    // DriveStoreDialog - once the library's dialog shows, `act` plays the
    // user's part in it.
    static void DriveStoreDialog(std::function<void(CArchiveStoreDlg &)> act, int *shown)
    {
        // If the dialog is not open yet when the posted task runs, the task posts itself again, so
        // it keeps polling the UI loop until the dialog shows; then it counts the showing once
        // through shown and acts.
        UiPostTask([act, shown] {
            if (CArchiveStoreDlg *dialog = CArchiveStoreDlg::Shown()) {
                ++*shown;
                act(*dialog);
            } else {
                DriveStoreDialog(act, shown);
            }
        });
    }
    static void Click(CDialog &page, int id) { page.GetDlgItem(id)->UserClick({}); }
    static bool Enabled(CDialog &page, int id) { return page.GetDlgItem(id)->IsWindowEnabled(); }
    // Scripts the two boxes the archiving page shows on OK after it was displayed: the restart
    // question answered No, then the notice that nothing was restarted, confirmed with OK.
    void ExpectNoRestart()
    {
        boxes_->Expect(UiLoadString(CPageConfigArchiving::kAskRestart), IDNO);
        boxes_->Expect(UiLoadString(CPageConfigArchiving::kNotRestarted), IDOK);
    }
};

// Each case stores the two "other format" switches and codes, opens the sheet on the archiving
// page, and checks the offered codes, the selection and what OK saves. Example, case two: without
// the library only 2 and 0 are offered, so the stored 4 and 1 are selected nowhere (-1) and OK
// saves 4 and 1 unchanged.
TEST_F(ArchivingPagesTest, FormatListsFollowTheImageLibraryAndNoSelectionKeepsTheStoredCode)
{
    struct Case {
        bool images;
        LONG mailOther, mailStored;  // send in another format, IZQ_MA_altfrmt
        LONG archOther, archStored;  // doalternateformat, IZQ_DLE_altfrmt
        std::vector<LONG> mailCodes, archCodes;
        LONG mailSelected, archSelected;  // -1: none
        LONG mailSaved, archSaved;
    };
    // Expected code lists in display order: two without the library; with it, six on the
    // mail-archive page and three on the archiving page.
    const std::vector<LONG> two{2, 0}, six{2, 0, 1, 3, 4, 5}, three{2, 0, 1};
    // In the last case code 5 is listed and selected on the mail-archive page but missing from the
    // archiving page's three, so there nothing is selected and 5 is still saved.
    for (const Case &c : std::vector<Case>{
             {false, 1, 0, 1, 0, two, two, 0, 0, 0, 0},
             {false, 1, 4, 1, 1, two, two, -1, -1, 4, 1},  // not offered: nothing selected, stored code kept
             {false, 0, 4, 0, 1, two, two, 2, 2, 2, 2},    // box off: the format loads (and saves) as 2
             {true, 1, 4, 1, 1, six, three, 4, 1, 4, 1},
             {true, 1, 5, 1, 5, six, three, 5, -1, 5, 5},  // 5 only on the mail-archive page
         }) {
        SetImageLibrary(c.images);
        config_.m_mailArchiveOption4 = c.mailOther;
        config_.m_mailArchiveAltFormat = c.mailStored;
        config_.m_doAlternateFormat = c.archOther;
        config_.m_archiveAltFormat = c.archStored;
        // Saves through CMtaConfig's own Save so the sheet created next loads exactly these
        // values.
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
        CSheetConfig sheet(2, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        // Page 1 is the archiving page; showing it opens the library and makes OK ask the restart
        // question.
        ASSERT_TRUE(sheet.SetActivePage(1));
        EXPECT_EQ(Codes(sheet.m_pageMailArchive.m_format), c.mailCodes);
        EXPECT_EQ(Codes(sheet.m_pageArchiving.m_format), c.archCodes);
        EXPECT_EQ(SelectedCode(sheet.m_pageMailArchive.m_format), c.mailSelected) << c.mailStored;
        EXPECT_EQ(SelectedCode(sheet.m_pageArchiving.m_format), c.archSelected) << c.archStored;
        ExpectNoRestart();
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        // Checks the configuration as read back after OK, not the sheet's copy in memory.
        Reloaded([&](CMtaConfig &check) {
            EXPECT_EQ(check.m_mailArchiveAltFormat.load(), c.mailSaved);
            EXPECT_EQ(check.m_archiveAltFormat.load(), c.archSaved);
        });
    }
}

// Leaving the mail-archive page checks the address only when some item goes to the archive, here
// through the SMS box. A refused address shows the invalid-address box, keeps the page, and leaves
// the whole text selected in the focused edit.
TEST_F(ArchivingPagesTest, MailArchiveAddressIsCheckedOnlyWhenAnItemGoesToTheArchive)
{
    struct Case {
        bool anyItem;
        const char *address;
        bool accepted;
    };
    for (const Case &c : std::vector<Case>{{true, "archive@example.com", true},
                                           {true, "a@b", true},
                                           {true, "", false},
                                           {true, "arch ive@example.com", false},
                                           {true, "a@@example.com", false},
                                           {true, "a@b@example.com", false},
                                           {true, "archive@", false},
                                           {true, "@example.com", false},
                                           {true, "<archive@example.com>", false},
                                           {true, "a,b@example.com", false},
                                           {true, "a;b@example.com", false},
                                           {true, "a:b@example.com", false},
                                           {true, "\"a\"@example.com", false},
                                           {true, "a[1]@example.com", false},
                                           {true, "a(b)@example.com", false},
                                           {true, "arch\xC3\xA4ve@example.com", false},
                                           {true, "a\tb@example.com", false},
                                           {false, "", true},
                                           {false, "not an address", true}}) {
        // The received box is cleared so the SMS box alone decides whether the address is checked.
        config_.m_mailArchiveOption1 = 0;
        config_.m_mailArchiveOption3 = c.anyItem ? 1 : 0;  // the SMS box
        config_.SetMailArchiveAddress(c.address);
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
        CSheetConfig sheet(2, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        CPageConfigMailArchive &page = sheet.m_pageMailArchive;
        // Confirms the text reached the edit unchanged, including empty and non-ASCII addresses,
        // before the check runs.
        ASSERT_EQ(page.GetDlgItemText(CPageConfigMailArchive::kAddress), c.address);
        if (!c.accepted)
            boxes_->Expect(UiLoadString(CPageConfigMailArchive::kInvalidAddress), IDOK);
        // SetActivePage returns false when the mail-archive page refuses to be left.
        EXPECT_EQ(sheet.SetActivePage(1) != FALSE, c.accepted) << c.address;
        EXPECT_TRUE(boxes_->Done()) << c.address << ": " << boxes_->Unexpected();
        if (!c.accepted) {
            auto *edit = page.GetDlgItemAs<CEdit>(CPageConfigMailArchive::kAddress);
            EXPECT_EQ(page.GetFocus(), edit) << c.address;
            // Starting at -1 makes a GetSel that writes nothing fail; for "archive@" the selection
            // must run from 0 to 8.
            int start = -1, end = -1;
            edit->GetSel(start, end);
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, static_cast<int>(std::string(c.address).size()));
        }
        // New scripted boxes for each case, so an expectation left from one address cannot be met
        // by the next.
        boxes_ = std::make_shared<CScriptedMessageBoxes>();
        UiSetMessageBoxService(boxes_);
    }
}

// Walks the enabling chain of the mail-archive page: the address and the other-format box are
// enabled only with the sent box checked, and the format list only with both. Then checks how OK
// stores the boxes: four 0/1 options, bits of the flag field, the address and the chosen code.
TEST_F(ArchivingPagesTest, MailArchiveSwitchesEnableTheirControlsAndSaveAsFlags)
{
    CSheetConfig sheet(2, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigMailArchive &page = sheet.m_pageMailArchive;
    using P = CPageConfigMailArchive;
    auto states = [&] {
        return std::vector<bool>{Enabled(page, P::kAddress), Enabled(page, P::kAddressLabel),
                                 Enabled(page, P::kOtherFormat), Enabled(page, P::kFormat),
                                 Enabled(page, P::kFormatLabel)};
    };
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, false}));
    Click(page, P::kOtherFormat);  // disabled: no effect on the format
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, false}));
    Click(page, P::kSent);
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true, false, false}));
    Click(page, P::kOtherFormat);
    EXPECT_EQ(states(), (std::vector<bool>{true, true, true, true, true}));
    Click(page, P::kSent);
    EXPECT_EQ(states(), (std::vector<bool>{false, false, false, false, false}));
    Click(page, P::kReceived);
    Click(page, P::kSms);
    page.GetDlgItemAs<CEdit>(P::kAddress)->UserType("archive@example.com");
    page.m_format.UserSelect(1);  // code 0
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));  // the archiving page was never shown: no question
    EXPECT_TRUE(boxes_->Boxes().empty());
    Reloaded([](CMtaConfig &check) {
        EXPECT_EQ(check.m_mailArchiveOption1.load(), 1);
        EXPECT_EQ(check.m_mailArchiveOption2.load(), 0);
        EXPECT_EQ(check.m_mailArchiveOption3.load(), 1);
        EXPECT_EQ(check.m_mailArchiveOption4.load(), 1);
        // Only the bits under 0x780000 are compared, so other flags cannot disturb the check;
        // 0x680000 has three of those four bits set.
        EXPECT_EQ(check.m_flags.load() & 0x780000, 0x680000);
        EXPECT_EQ(check.GetMailArchiveAddress(), "archive@example.com");
        EXPECT_EQ(check.m_mailArchiveAltFormat.load(), 0);
    });
}

// Seeds an enabled SQL store and a disabled archiver, starts call-home with empty callbacks, then
// switches the database off and the archiver on. The new states must reach the library's
// connections, the configuration and the report, and dbType must not be reported.
TEST_F(ArchivingPagesTest, ArchivingShowsTheLibrarysStoresAndRecordsTheSwitchesTheConfigurationReads)
{
    AddArchiveRow(kArchiveStoreSql, 1, "archive.mdf", "sa");
    AddArchiveRow(kArchiveArchiver, 0, "", "archivist");
    callhome::CallItemsInitializer counters;
    ASSERT_EQ(callhome::TheCallHome().InitMaster(
                  counters, [](callhome::CallItemsHolder &, void *) {},
                  [](const callhome::CallNotification &, void *) {}, nullptr),
              S_OK);
    {
        CSheetConfig sheet(2, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        ASSERT_TRUE(sheet.SetActivePage(1));
        CPageConfigArchiving &page = sheet.m_pageArchiving;
        using P = CPageConfigArchiving;
        EXPECT_TRUE(page.m_libraryReady);
        // Showing the archiving page opens one library handle; OK closes it, as checked below.
        EXPECT_EQ(ArchiveConfigOpenHandles(), 1);
        EXPECT_EQ(page.IsDlgButtonChecked(P::kDatabase), 1u);
        EXPECT_EQ(page.IsDlgButtonChecked(P::kArchiver), 0u);
        EXPECT_EQ(page.GetDlgItemText(P::kStoreName), "archive.mdf");
        EXPECT_EQ(page.GetDlgItemText(P::kStoreType), UiLoadString(1202));
        EXPECT_TRUE(Enabled(page, P::kConfigureStore));
        EXPECT_FALSE(Enabled(page, P::kConfigureArchiver));
        Click(page, P::kArchiver);  // configured: no dialog
        Click(page, P::kDatabase);
        EXPECT_FALSE(Enabled(page, P::kConfigureStore));
        EXPECT_TRUE(Enabled(page, P::kConfigureArchiver));
        EXPECT_TRUE(Enabled(page, P::kAlternate));
        ExpectNoRestart();
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_EQ(ArchiveConfigOpenHandles(), 0);
    }
    // After the sheet is gone the library still holds the switches written on apply.
    EXPECT_EQ(ArchiveConfigLibrary().storeConnection().enabled, 0);
    EXPECT_EQ(ArchiveConfigLibrary().archiverConnection().enabled, 1);
    Reloaded([](CMtaConfig &check) {
        EXPECT_EQ(check.m_archiveEnabled.load(), 0);
        EXPECT_EQ(check.m_archiverEnabled.load(), 1);
    });
    ASSERT_EQ(callhome::TheCallHome().SendReport(), S_OK);
    auto values = callhome::CCallHome::ReadValues();
    EXPECT_EQ(values["quorvel.archiving.dbEnabled"], "0");
    EXPECT_EQ(values["quorvel.archiving.dbVeltArchiverEnabled"], "1");
    EXPECT_EQ(values.count("quorvel.archiving.dbType"), 0u);
    callhome::TheCallHome().Uninit();
}

// No store rows exist, so switching a store on opens its dialog. The database dialog is filled and
// saved; the archiver's is cancelled twice, the second time from OK, which then fails and keeps
// the sheet. With the archiver switched off again, OK asks the restart question and Yes restarts a
// real service process.
TEST_F(ArchivingPagesTest, StoresSwitchedOnUnconfiguredOpenTheirDialogAndYesRestartsTheService)
{
    // Installs the zqatt test service that the restart below starts and the end of the test stops.
    ASSERT_TRUE(velt::testing::InstallTestService(u"zqatt", 0, 0));
    CSheetConfig sheet(2, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(sheet.SetActivePage(1));
    CPageConfigArchiving &page = sheet.m_pageArchiving;
    using P = CPageConfigArchiving;
    EXPECT_EQ(page.GetDlgItemText(P::kStoreName), "");
    EXPECT_EQ(page.GetDlgItemText(P::kStoreType), UiLoadString(1200));

    // The database store: its dialog, filled and saved.
    int shown = 0;
    // Queued before the click, because the click returns only after the dialog has been answered.
    DriveStoreDialog(
        [](CArchiveStoreDlg &d) {
            d.m_type.UserSelect(1);  // SQL Server
            d.SetDlgItemText(CArchiveStoreDlg::kServer, "dbhost");
            d.SetDlgItemText(CArchiveStoreDlg::kDataBase, "faxarchive");
            d.SetDlgItemText(CArchiveStoreDlg::kUserName, "sa");
            d.UserCommand(IDOK);
        },
        &shown);
    Click(page, P::kDatabase);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(page.GetDlgItemText(P::kStoreName), "faxarchive");
    EXPECT_EQ(page.GetDlgItemText(P::kStoreType), UiLoadString(1202));
    ArchiveConnectionRecord store = ArchiveConfigLibrary().storeConnection();
    EXPECT_EQ(store.server, "dbhost");
    EXPECT_EQ(store.dataStoreType, "2");
    EXPECT_EQ(store.enabled, 0);  // the switch is recorded on apply

    // The archiver: its dialog, cancelled - and again on apply, which keeps
    // the user on the page.
    DriveStoreDialog([](CArchiveStoreDlg &d) { d.UserCommand(IDCANCEL); }, &shown);
    Click(page, P::kArchiver);
    EXPECT_EQ(shown, 2);
    // The second cancel answers the dialog that apply opens for the still unconfigured archiver;
    // OK then fails and the handle stays open.
    DriveStoreDialog([](CArchiveStoreDlg &d) { d.UserCommand(IDCANCEL); }, &shown);
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(ArchiveConfigLibrary().archiverConnection().dataStoreType, "");
    EXPECT_EQ(ArchiveConfigOpenHandles(), 1);
    // Unchecks the archiver so only the configured database store is on and the next OK can go
    // through.
    Click(page, P::kArchiver);

    // Yes restarts the archiving service (here: a real process, stopped).
    ServiceRestartResult restart;
    // Replaces the page's restart with one that checks the owner is the sheet and uses no pause,
    // so the test does not wait.
    page.m_restart = [&](CDialog *owner) {
        EXPECT_EQ(owner, &sheet);
        ServiceRestartTiming timing;
        timing.pauseMs = 0;
        return restart = RestartArchivingService(owner, kArchivingService, timing);
    };
    boxes_->Expect(UiLoadString(P::kAskRestart), IDYES);
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_TRUE(restart.restarted) << restart.status;
    EXPECT_EQ(velt::scm::ReadServiceStatus(kArchivingService).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // The sheet must be enabled again once the restart has finished.
    EXPECT_TRUE(sheet.IsWindowEnabled());
    // The database switch reaches the library only now, on apply, unlike right after its dialog.
    EXPECT_EQ(ArchiveConfigLibrary().storeConnection().enabled, 1);
    EXPECT_EQ(ArchiveConfigOpenHandles(), 0);
    Reloaded([](CMtaConfig &check) { EXPECT_EQ(check.m_archiveEnabled.load(), 1); });
    EXPECT_TRUE(velt::testing::StopAndWait(u"zqatt"));
}

// Whether or not the archiving page was shown, Cancel must leave no library handle open and show
// no box.
TEST_F(ArchivingPagesTest, CancelClosesTheLibraryHandle)
{
    for (bool shownPage : {false, true}) {
        CSheetConfig sheet(2, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        if (shownPage) {
            ASSERT_TRUE(sheet.SetActivePage(1));
        }
        EXPECT_EQ(ArchiveConfigOpenHandles(), shownPage ? 1 : 0);
        ASSERT_TRUE(sheet.PressButton(PSBTN_CANCEL));
        EXPECT_EQ(ArchiveConfigOpenHandles(), 0) << shownPage;
    }
    EXPECT_TRUE(boxes_->Boxes().empty());
}

}  // namespace
