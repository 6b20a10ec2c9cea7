// Tests of the public-contacts page and its dialogs without a display: the
// folder list and switch in the real server database (one unit of work,
// also when a step fails half-way), the folder tree over real vCard folders,
// the page's commands, a database that cannot be reached, and the
// web-services dialog against a SOAP server on loopback.
#include "config_ui/mapi_error_dlg.h"
#include "config_ui/page_config_public_contacts.h"
#include "config_ui/public_contacts_ews_dlg.h"
#include "config_ui/public_contacts_list_dlg.h"
#include "config_ui/public_contacts_store.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/com/classtable.h"
#include "platform/com/object.h"
#include "platform/telemetry/callhome.h"
#include "platform/testing/soap_server.h"
#include "platform/ui/ui_loop.h"
#include "service/db/db_connection.h"
#include "service/db/scrambler.h"
#include "service/db/table_readers.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

using velt::testing::Soap;
using velt::testing::SoapServer;

// FailingTables - the tables of a real connection, with the n-th change
// (new row stored or row deleted, counted from 1) failing: a database that
// breaks half-way through a save.
class FailingTables final : public ComObject<IVeltDbTables> {
public:
    FailingTables(IVeltDbTables *real, int failAt) : real_(real), failAt_(failAt) {}
    HRESULT OpenTable(BSTR filter, BSTR table, IVeltDbRowEnum **rows) override
    {
        return real_->OpenTable(filter, table, rows);
    }
    HRESULT AddRecord(IVeltDbRow *row, LONG flags) override
    {
        return ++changes_ == failAt_ ? E_FAIL : real_->AddRecord(row, flags);
    }
    HRESULT DeleteRecord(BSTR id) override { return ++changes_ == failAt_ ? E_FAIL : real_->DeleteRecord(id); }
    HRESULT NewRecord(BSTR table, IVeltDbRow **row) override { return real_->NewRecord(table, row); }
    int Changes() const { return changes_; }

private:
    ~FailingTables() override = default;
    ComPtr<IVeltDbTables> real_;
    int failAt_;
    int changes_ = 0;
};

// TestPage - the page with its dialogs driven by the test: `drive` runs
// inside the dialog's modal loop; `config` is the configuration it loads
// outside a configuration sheet.
class TestPage : public CPageConfigPublicContacts {
public:
    explicit TestPage(CMtaConfig &c) : config(c) {}
    std::function<void(CDialog &)> drive;
    CMtaConfig &config;

protected:
    CMtaConfig *LoadConfig() override { return config.Load(nullptr) ? &config : nullptr; }
    INT_PTR RunModal(CDialog &dialog) override
    {
        UiPostTask([this, &dialog] {
            if (drive)
                drive(dialog);
            if (!dialog.IsEnded())
                dialog.EndDialog(IDCANCEL);
        });
        return dialog.DoModal();
    }
};

class PublicContactsTest : public velt::testing::PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fs::path root = env_.machine() / "publicfolders";
        fs::create_directories(root / "Company" / "Contacts" / "Sub");
        fs::create_directories(root / "Company2");
        fs::create_directories(root / "Other");
    }
    struct Stored {
        std::vector<std::string> folders;
        bool enabled;
        std::vector<PublicContactsSettingsBlock> settings;
    };
    static Stored ReadBack()
    {
        CDbConnection db;
        Stored s{ReadPublicContactFolders(db.GetRulesDb()), ReadPublicContactsEnabled(db.GetSettings()), {}};
        PublicContactsSettingsTable rows(db.GetRulesDb());
        PublicContactsSettingsBlock block;
        while (rows.ReadNext(&block) >= 0)
            s.settings.push_back(block);
        return s;
    }
    static void Save(const PublicContactsSave &save, int failAt = 0)
    {
        CDbConnection db;
        ComPtr<IVeltDbTransactions> transactions;
        ASSERT_EQ(db.GetDatabase()->QueryInterface(IID_IVeltDbTransactions, transactions.ReceiveVoid()), S_OK);
        ComPtr<IVeltDbTables> tables(new FailingTables(db.GetRulesDb(), failAt));
        tables->Release();  // the ComPtr holds the one reference
        SavePublicContacts(tables.Get(), db.GetSettings(), transactions.Get(), save);
    }
    static PublicContactsSettingsBlock Block(LONG type, LONG mode, const std::string &user)
    {
        PublicContactsSettingsBlock b;
        b.type = type;
        b.mode = mode;
        b.userName = user;
        b.password = ScrambleString("secret");
        b.server = "mail.example";
        return b;
    }
};

TEST_F(PublicContactsTest, SaveReplacesFoldersSwitchAndSettingsRowTogether)
{
    PublicContactsSave before{{"Other", "Company\\Contacts"}, true, Block(0, 0, "before")};
    ASSERT_NO_THROW(Save(before));
    Stored s = ReadBack();
    EXPECT_EQ(s.folders, before.folders);
    EXPECT_TRUE(s.enabled);
    ASSERT_EQ(s.settings.size(), 1u);
    EXPECT_EQ(s.settings[0], before.settings);

    // A save with a fresh settings table, and a second one over it: one row.
    PublicContactsSave after{{"Company", "Other", "Company\\Contacts\\Sub"}, false, Block(1, 1, "after")};
    ASSERT_NO_THROW(Save(after));
    s = ReadBack();
    EXPECT_EQ(s.folders, after.folders);
    EXPECT_FALSE(s.enabled);
    ASSERT_EQ(s.settings.size(), 1u);
    EXPECT_EQ(s.settings[0], after.settings);
}

// Every change of the save fails in turn (the two folder rows deleted, the
// three new ones, the settings row deleted and the new one): each failure
// leaves the folders, the switch and the settings row as they were.
TEST_F(PublicContactsTest, AFailureHalfWayThroughTheSaveKeepsBothTablesAsTheyWere)
{
    PublicContactsSave before{{"Other", "Company\\Contacts"}, true, Block(0, 0, "before")};
    ASSERT_NO_THROW(Save(before));
    PublicContactsSave after{{"A", "B", "C"}, false, Block(1, 1, "after")};
    for (int failAt = 1; failAt <= 7; ++failAt) {
        SCOPED_TRACE("change " + std::to_string(failAt) + " fails");
        EXPECT_ANY_THROW(Save(after, failAt));
        Stored s = ReadBack();
        EXPECT_EQ(s.folders, before.folders);
        EXPECT_TRUE(s.enabled);
        ASSERT_EQ(s.settings.size(), 1u);
        EXPECT_EQ(s.settings[0], before.settings);
    }
    ASSERT_NO_THROW(Save(after, 8));  // past the last change: nothing fails
    EXPECT_EQ(ReadBack().folders, after.folders);
}

TEST(FolderPathMatches, EqualOrBehindASeparatorOnly)
{
    struct Case {
        const char *chosen;
        const char *path;
        bool matches;
    };
    const Case cases[] = {
        {"Company", "Company", true},
        {"Company2", "Company", false},            // begins with the path only
        {"Company\\Contacts", "Company", false},   // a sub-folder is not the folder
        {"\\Company", "Company", true},            // stored with a leading separator
        {"Public Folders\\Company\\Contacts", "Company\\Contacts", true},
        {"MyCompany\\Contacts", "Company\\Contacts", false},
        {"Company\\Contacts", "Company\\Contacts\\Sub", false},
        {"", "Company", false},
        {"Company", "", false},
        // The tree's form: the root's separator, then one per level; a path
        // stored in either form matches it.
        {"\\\\Company", "\\\\Company", true},
        {"Company", "\\\\Company", true},
        {"\\\\Company\\Contacts", "\\\\Company\\Contacts", true},
        {"Public Folders\\Company\\Contacts", "\\\\Company\\Contacts", true},
        {"\\\\Company2", "\\\\Company", false},
        {"\\\\Company", "\\\\Company\\Contacts", false},
        {"\\\\", "\\\\Company", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FolderPathMatches(c.chosen, c.path), c.matches) << c.chosen << " / " << c.path;
}

TEST_F(PublicContactsTest, FolderTreeChecksTheChosenFoldersAndReturnsTheCheckedOnes)
{
    CPublicContactsListDlg dlg(PublicContactsSettingsBlock{}, nullptr);
    dlg.m_chosen = {"Company2x", "\\Other", "Company\\Contacts"};
    ASSERT_TRUE(dlg.Create());
    CTreeCtrl &tree = dlg.m_tree;
    HTREEITEM company = dlg.FindItem("\\\\Company");
    HTREEITEM company2 = dlg.FindItem("\\\\Company2");
    HTREEITEM other = dlg.FindItem("\\\\Other");
    ASSERT_TRUE(company && company2 && other);
    EXPECT_EQ(tree.GetCount(), 3);  // sub-folders wait for their parent to open
    EXPECT_EQ(tree.GetStateImage(company), CPublicContactsListDlg::kUnchecked);
    EXPECT_EQ(tree.GetStateImage(company2), CPublicContactsListDlg::kUnchecked);
    EXPECT_EQ(tree.GetStateImage(other), CPublicContactsListDlg::kChecked);

    tree.UserExpand(company, true);
    HTREEITEM contacts = dlg.FindItem("\\\\Company\\Contacts");
    ASSERT_TRUE(contacts);
    EXPECT_EQ(tree.GetStateImage(contacts), CPublicContactsListDlg::kChecked);
    tree.UserExpand(company, false);
    tree.UserExpand(company, true);  // read once
    EXPECT_EQ(tree.GetCount(), 4);
    tree.UserExpand(contacts, true);
    ASSERT_TRUE(dlg.FindItem("\\\\Company\\Contacts\\Sub"));

    // A click on the text selects only; on the check mark it toggles; Space
    // toggles the current item.
    tree.UserClickItem(company2, false);
    EXPECT_EQ(tree.GetStateImage(company2), CPublicContactsListDlg::kUnchecked);
    tree.UserClickItem(company2, true);
    EXPECT_EQ(tree.GetStateImage(company2), CPublicContactsListDlg::kChecked);
    tree.UserClickItem(other, false);
    tree.UserKeyDown(VK_SPACE);
    EXPECT_EQ(tree.GetStateImage(other), CPublicContactsListDlg::kUnchecked);
    tree.UserClickItem(dlg.FindItem("\\\\Company\\Contacts\\Sub"), true);

    dlg.UserCommand(IDOK);
    ASSERT_TRUE(dlg.IsEnded());
    EXPECT_EQ(dlg.m_chosen, (std::vector<std::string>{"\\\\Company\\Contacts", "\\\\Company\\Contacts\\Sub",
                                                      "\\\\Company2"}));
}

// SessionDialog - the folder tree with a folder session that fails as told.
class SessionDialog : public CPublicContactsListDlg {
public:
    SessionDialog() : CPublicContactsListDlg(PublicContactsSettingsBlock{}, nullptr) {}
    HRESULT start = S_OK;
    std::vector<HRESULT> logons;  // the results of the logons, in turn
    std::vector<DWORD> flags;
    std::vector<std::string> errors;

protected:
    HRESULT StartFolderSession() override { return start; }
    HRESULT LogOnFolderSession(DWORD f) override
    {
        flags.push_back(f);
        return flags.size() <= logons.size() ? logons[flags.size() - 1] : S_OK;
    }
    void ShowSessionError(const std::string &text) override { errors.push_back(text); }
};

TEST_F(PublicContactsTest, FolderSessionFailuresAreShownAndALogonIsTriedTwice)
{
    {
        SessionDialog dlg;
        dlg.start = E_FAIL;
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.errors, (std::vector<std::string>{"ERROR: MAPIInitialize, hr=0x80004005"}));
        EXPECT_TRUE(dlg.IsEnded());
        EXPECT_EQ(dlg.Result(), IDCANCEL);
        EXPECT_TRUE(dlg.flags.empty());
    }
    {
        SessionDialog dlg;
        dlg.logons = {E_FAIL};
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.flags, (std::vector<DWORD>{0x60, 0x61}));
        EXPECT_TRUE(dlg.FindItem("\\\\Company"));
        EXPECT_TRUE(boxes_->Boxes().empty());
    }
    {
        SessionDialog dlg;
        dlg.logons = {E_FAIL, E_ACCESSDENIED};
        boxes_->Expect("ERROR: MAPILogonEx, hr=0x80070005", IDOK);
        ASSERT_TRUE(dlg.Create());
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        EXPECT_FALSE(dlg.IsEnded());
        EXPECT_TRUE(dlg.FindItem("\\\\Company"));
    }
}

TEST_F(PublicContactsTest, FolderSessionErrorShowsItsTextWithTheHelpLink)
{
    CMapiErrorDlg dlg("ERROR: MAPIInitialize, hr=0x80004005", nullptr);
    std::string opened;
    dlg.Opener = [&](const std::string &target) {
        opened = target;
        return true;
    };
    ASSERT_TRUE(dlg.Create());
    std::string text = dlg.m_text.GetWindowText();
    EXPECT_NE(text.find("ERROR: MAPIInitialize, hr=0x80004005"), std::string::npos);
    ASSERT_EQ(dlg.m_text.Links().size(), 1u);
    auto [start, end] = dlg.m_text.Links()[0];
    EXPECT_EQ(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), UiLoadString(58224));
    EXPECT_EQ(text.substr(static_cast<size_t>(end)), ".");
    dlg.m_text.UserClickLink(0);
    EXPECT_EQ(opened, UiLoadString(58224));
}

// The page's start: rows in order, the switch, the transport of the
// configuration's settings, and which controls are enabled.
TEST_F(PublicContactsTest, PageShowsTheStoredFoldersAndEnablesItsControls)
{
    ASSERT_NO_THROW(Save({{"Other", "Company\\Contacts"}, true, Block(1, 1, "user")}));
    ASSERT_TRUE(config_.Load(nullptr));
    CSheetConfig sheet(4, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigPublicContacts &page = sheet.m_pagePublicContacts;
    EXPECT_TRUE(page.Connected());
    EXPECT_EQ(page.Folders(), (std::vector<std::string>{"Other", "Company\\Contacts"}));
    EXPECT_EQ(page.m_list.GetCurSel(), -1);
    EXPECT_EQ(page.IsDlgButtonChecked(CPageConfigPublicContacts::kEnabled), 1u);
    EXPECT_EQ(page.IsDlgButtonChecked(CPageConfigPublicContacts::kEws), 1u);
    EXPECT_EQ(page.m_settings.userName, "user");
    auto enabled = [&](int id) { return page.GetDlgItem(id)->IsWindowEnabled() != FALSE; };
    EXPECT_TRUE(enabled(CPageConfigPublicContacts::kEwsSettings));
    EXPECT_TRUE(enabled(CPageConfigPublicContacts::kTest));

    page.GetDlgItemAs<CButton>(CPageConfigPublicContacts::kEnabled)->UserClick(UiPoint{});
    for (int id : {CPageConfigPublicContacts::kList, CPageConfigPublicContacts::kAdd, CPageConfigPublicContacts::kRemove,
                   CPageConfigPublicContacts::kTest, CPageConfigPublicContacts::kEwsSettings,
                   CPageConfigPublicContacts::kMapi, CPageConfigPublicContacts::kEws})
        EXPECT_FALSE(enabled(id)) << id;
    sheet.PressButton(PSBTN_CANCEL);
    sheet.DestroyWindow();
}

TEST_F(PublicContactsTest, MovingRemovingAndAddingKeepTheListInOrderWithoutDuplicates)
{
    ASSERT_NO_THROW(Save({{"A", "B", "C"}, true, Block(0, 0, "")}));
    CPropertySheet sheet(0);
    TestPage page(config_);
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    auto folders = [&] { return page.Folders(); };
    page.m_list.SetCurSel(0);
    page.UserCommand(CPageConfigPublicContacts::kUp);  // the first stays first
    EXPECT_EQ(folders(), (std::vector<std::string>{"A", "B", "C"}));
    page.UserCommand(CPageConfigPublicContacts::kDown);
    EXPECT_EQ(folders(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(page.m_list.GetCurSel(), 1);
    page.m_list.SetCurSel(2);
    page.UserCommand(CPageConfigPublicContacts::kDown);  // the last stays last
    EXPECT_EQ(folders(), (std::vector<std::string>{"B", "A", "C"}));
    page.UserCommand(CPageConfigPublicContacts::kUp);
    EXPECT_EQ(folders(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(page.m_list.GetCurSel(), 1);
    page.UserCommand(CPageConfigPublicContacts::kRemove);
    EXPECT_EQ(folders(), (std::vector<std::string>{"B", "A"}));

    // Add: the tree starts with the listed folders checked; those checked
    // and not listed yet are appended in tree order.
    std::vector<std::string> chosenBefore;
    page.drive = [&](CDialog &d) {
        auto &tree = dynamic_cast<CPublicContactsListDlg &>(d);
        chosenBefore = tree.m_chosen;
        tree.m_tree.UserClickItem(tree.FindItem("\\\\Other"), true);
        tree.m_tree.UserClickItem(tree.FindItem("\\\\Company"), true);
        d.UserCommand(IDOK);
    };
    page.m_list.AddEntry("Other");
    page.UserCommand(CPageConfigPublicContacts::kAdd);
    EXPECT_EQ(chosenBefore, (std::vector<std::string>{"B", "A", "Other"}));
    // "Other" was listed and is unchecked now: the list keeps it once, and
    // "Company" comes last, in the tree's form.
    EXPECT_EQ(folders(), (std::vector<std::string>{"B", "A", "Other", "\\\\Company"}));
    sheet.PressButton(PSBTN_CANCEL);
    sheet.DestroyWindow();
}

// Stored paths in the tree's form and in the short form both show checked
// and come back from the tree without a second entry; a folder added is
// stored in the tree's form.
TEST_F(PublicContactsTest, AddingFoldersKeepsOneEntryPerFolderWhateverFormItWasStoredIn)
{
    ASSERT_NO_THROW(Save({{"\\\\Company\\Contacts", "Other"}, true, Block(0, 0, "")}));
    CPropertySheet host(0);
    TestPage page(config_);
    host.AddPage(&page);
    ASSERT_TRUE(host.Create());
    std::vector<int> shownChecked;
    page.drive = [&](CDialog &d) {
        auto &tree = dynamic_cast<CPublicContactsListDlg &>(d);
        tree.m_tree.UserExpand(tree.FindItem("\\\\Company"), true);
        for (const char *path : {"\\\\Company\\Contacts", "\\\\Other", "\\\\Company2"})
            shownChecked.push_back(tree.m_tree.GetStateImage(tree.FindItem(path)));
        tree.m_tree.UserClickItem(tree.FindItem("\\\\Company2"), true);
        d.UserCommand(IDOK);
    };
    page.UserCommand(CPageConfigPublicContacts::kAdd);
    EXPECT_EQ(shownChecked, (std::vector<int>{CPublicContactsListDlg::kChecked, CPublicContactsListDlg::kChecked,
                                              CPublicContactsListDlg::kUnchecked}));
    EXPECT_EQ(page.Folders(), (std::vector<std::string>{"\\\\Company\\Contacts", "Other", "\\\\Company2"}));
    boxes_->Expect(UiLoadString(4171), IDOK);
    ASSERT_TRUE(host.PressButton(PSBTN_OK));
    EXPECT_EQ(ReadBack().folders, (std::vector<std::string>{"\\\\Company\\Contacts", "Other", "\\\\Company2"}));
}

TEST_F(PublicContactsTest, SavingAnEnabledPageWithoutFoldersStoresItDisabled)
{
    ASSERT_NO_THROW(Save({{"Other"}, true, Block(0, 0, "")}));
    CPropertySheet sheet(0);
    TestPage page(config_);
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    EXPECT_TRUE(page.GetDlgItem(CPageConfigPublicContacts::kTest)->IsWindowEnabled());
    page.m_list.SetCurSel(0);
    page.UserCommand(CPageConfigPublicContacts::kRemove);
    EXPECT_FALSE(page.GetDlgItem(CPageConfigPublicContacts::kTest)->IsWindowEnabled());
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    Stored s = ReadBack();
    EXPECT_TRUE(s.folders.empty());
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// The folder test walks the list in order and stops at the first folder
// that cannot be opened; its result does not stop the save, which also
// hands the telemetry values over.
TEST_F(PublicContactsTest, FolderTestStopsAtTheFirstFailureAndTheSaveGoesOn)
{
    callhome::CallItemsInitializer init;
    ASSERT_EQ(callhome::TheCallHome().InitMaster(init, [](callhome::CallItemsHolder &, void *) {},
                                                 [](const callhome::CallNotification &, void *) {}, nullptr),
              S_OK);
    ASSERT_NO_THROW(Save({{"Other", "Company\\Contacts"}, true, Block(0, 0, "")}));
    CPropertySheet sheet(0);
    TestPage page(config_);
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    boxes_->Expect(UiLoadString(4171), IDOK);
    EXPECT_TRUE(page.TestFolders());
    EXPECT_EQ(page.m_list.GetCurSel(), -1);

    page.m_list.AddEntry("Missing");
    page.m_list.AddEntry("Company");
    boxes_->Expect("'Missing'", IDOK);
    EXPECT_FALSE(page.TestFolders());
    EXPECT_EQ(page.m_list.GetCurSel(), 2);  // the failing folder stays selected

    boxes_->Expect("'Missing'", IDOK);
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(ReadBack().folders, (std::vector<std::string>{"Other", "Company\\Contacts", "Missing", "Company"}));
    ASSERT_EQ(callhome::TheCallHome().SendReport(), S_OK);
    auto values = callhome::CCallHome::ReadValues();
    EXPECT_EQ(values["quorvel.pubcont.Enabled"], "1");
    EXPECT_EQ(values["quorvel.pubcont.Type"], "MAPI");
    EXPECT_EQ(values.count("quorvel.pubcont.Mode"), 0u);
    callhome::TheCallHome().Uninit();
}

// A page that could not read what is stored (the database cannot be
// reached, or the configuration does not load) shows nothing, is
// read-only, and its OK writes nothing over the stored folders, switch and
// settings row, even once the database answers again.
TEST_F(PublicContactsTest, APageThatCouldNotReadWhatIsStoredIsReadOnlyAndSavesNothing)
{
    const PublicContactsSave stored{{"Other", "Company\\Contacts"}, true, Block(1, 1, "user")};
    struct Case {
        const char *name;
        bool databaseDown;
        std::string shown;
    };
    for (const Case &c : std::vector<Case>{{"database unreachable", true, UiLoadString(60010)},
                                           {"configuration not loaded", false, UiLoadString(301)}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW(Save(stored));
        if (c.databaseDown)
            velt::com::UnregisterClass(CLSID_VeltDb);
        else
            config_.loads = false;
        boxes_->Expect(c.shown, IDOK);
        CSheetConfig sheet(4, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        CPageConfigPublicContacts &page = sheet.m_pagePublicContacts;
        EXPECT_TRUE(page.IsInitialised());
        EXPECT_FALSE(page.ReadOk());
        EXPECT_TRUE(page.Folders().empty());
        for (int id : {CPageConfigPublicContacts::kEnabled, CPageConfigPublicContacts::kList,
                       CPageConfigPublicContacts::kAdd, CPageConfigPublicContacts::kRemove,
                       CPageConfigPublicContacts::kUp, CPageConfigPublicContacts::kDown,
                       CPageConfigPublicContacts::kTest, CPageConfigPublicContacts::kEwsSettings,
                       CPageConfigPublicContacts::kMapi, CPageConfigPublicContacts::kEws})
            EXPECT_FALSE(page.GetDlgItem(id)->IsWindowEnabled()) << id;

        velt::serverdb::RegisterServer();
        config_.loads = true;
        boxes_->Expect(UiLoadString(CPageConfigPublicContacts::kNothingSaved), IDOK);
        EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        Stored s = ReadBack();
        EXPECT_EQ(s.folders, stored.folders);
        EXPECT_TRUE(s.enabled);
        ASSERT_EQ(s.settings.size(), 1u);
        EXPECT_EQ(s.settings[0], stored.settings);
    }
}

// A save the database refuses half-way (new rows refused by a trigger)
// keeps nothing of it, says so, and keeps the sheet open with the user's
// changes; OK saves them once the database takes rows again.
TEST_F(PublicContactsTest, AFailedSaveKeepsTheSheetOpenWithTheChanges)
{
    auto refuseNewRows = [&](bool refuse) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((env_.machine() / "serverdb/veltdb.sqlite").c_str(), &db), SQLITE_OK);
        const char *sql = refuse ? "CREATE TRIGGER refuse_rows BEFORE INSERT ON objects"
                                   " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                 : "DROP TRIGGER refuse_rows;";
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    const PublicContactsSave stored{{"Other"}, true, Block(0, 0, "user")};
    ASSERT_NO_THROW(Save(stored));
    CSheetConfig sheet(4, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigPublicContacts &page = sheet.m_pagePublicContacts;
    page.m_list.AddEntry("Company");
    refuseNewRows(true);
    boxes_->Expect(UiLoadString(4171), IDOK).Expect(UiLoadString(60011), IDOK);
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    EXPECT_FALSE(sheet.IsEnded());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(page.Folders(), (std::vector<std::string>{"Other", "Company"}));
    Stored s = ReadBack();
    EXPECT_EQ(s.folders, stored.folders);
    ASSERT_EQ(s.settings.size(), 1u);
    EXPECT_EQ(s.settings[0], stored.settings);

    refuseNewRows(false);
    boxes_->Expect(UiLoadString(4171), IDOK);
    EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_TRUE(sheet.IsEnded());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(ReadBack().folders, (std::vector<std::string>{"Other", "Company"}));
}

// ---- the web-services dialog against the loopback server

// Contacts - accepts the account user:secret; discovery answers any
// mailbox with the server's own address.
std::pair<int, std::string> Contacts(const std::string &body, const std::string &auth, const std::string &url)
{
    if (body.find("<c:Discover>") != std::string::npos)
        return {200, Soap("<c:DiscoverResponse><c:ServiceUrl>" + url + "</c:ServiceUrl></c:DiscoverResponse>")};
    if (auth != "dXNlcjpzZWNyZXQ=")  // user:secret
        return {401, ""};
    return {200, Soap("<c:FindFolderResponse><c:Folders/></c:FindFolderResponse>")};
}

class EwsDialogTest : public PublicContactsTest {
protected:
    std::string url_;
    SoapServer server_{[this](const std::string &body, const std::string &auth) { return Contacts(body, auth, url_); }};
    void SetUp() override
    {
        PublicContactsTest::SetUp();
        url_ = server_.Url();
    }
    PublicContactsSettingsBlock Manual(const std::string &password = "secret")
    {
        PublicContactsSettingsBlock b;
        b.type = 1;
        b.mode = 1;
        b.userName = "user";
        b.password = ScrambleString(password);
        b.server = url_;
        return b;
    }
};

TEST_F(EwsDialogTest, OkOnStoredManualSettingsKeepsTheScrambledPassword)
{
    PublicContactsSettingsBlock block = Manual();
    const PublicContactsSettingsBlock stored = block;
    CPublicContactsEWS_DLG dlg(block, nullptr);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetDlgItemText(CPublicContactsEWS_DLG::kUser), "user");
    EXPECT_EQ(dlg.GetDlgItemText(CPublicContactsEWS_DLG::kHelpText), UiLoadString(110));
    EXPECT_FALSE(dlg.GetDlgItem(CPublicContactsEWS_DLG::kAddress)->IsWindowEnabled());
    EXPECT_TRUE(dlg.GetDlgItem(CPublicContactsEWS_DLG::kServer)->IsWindowEnabled());
    boxes_->Expect(UiLoadString(61002), IDOK);
    dlg.UserCommand(IDOK);
    EXPECT_TRUE(dlg.IsEnded());
    EXPECT_EQ(block, stored);  // the same scrambled text, not a new one
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
}

TEST_F(EwsDialogTest, ARefusedTestKeepsTheDialogOpenAndATypedPasswordIsScrambled)
{
    PublicContactsSettingsBlock block = Manual("wrong");
    CPublicContactsEWS_DLG dlg(block, nullptr);
    ASSERT_TRUE(dlg.Create());
    boxes_->Expect(UiLoadString(61003), IDOK);
    dlg.UserCommand(IDOK);
    EXPECT_FALSE(dlg.IsEnded());

    dlg.m_passwordEdit.UserType("secret");
    EXPECT_TRUE(dlg.m_passwordChanged);
    boxes_->Expect(UiLoadString(61002), IDOK);
    dlg.UserCommand(CPublicContactsEWS_DLG::kTest);
    boxes_->Expect(UiLoadString(61002), IDOK);
    dlg.UserCommand(IDOK);
    ASSERT_TRUE(dlg.IsEnded());
    EXPECT_EQ(UnscrambleString(block.password), "secret");

    // A server that cannot be reached is its own message.
    PublicContactsSettingsBlock gone = Manual();
    gone.server = "http://127.0.0.1:1/ews";
    CPublicContactsEWS_DLG unreachable(gone, nullptr);
    ASSERT_TRUE(unreachable.Create());
    boxes_->Expect(UiLoadString(61004), IDOK);
    EXPECT_FALSE(unreachable.TestSettings());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
}

// The password field takes no more than fits the record once scrambled,
// so the stored password reads back exactly as typed.
TEST_F(EwsDialogTest, TheLongestPasswordSurvivesTheRecord)
{
    std::string longest(CPublicContactsEWS_DLG::kPasswordMax, 'p');
    SoapServer any([](const std::string &, const std::string &) {
        return std::make_pair(200, Soap("<c:FindFolderResponse><c:Folders/></c:FindFolderResponse>"));
    });
    PublicContactsSettingsBlock block = Manual();
    block.server = any.Url();
    CPublicContactsEWS_DLG dlg(block, nullptr);
    ASSERT_TRUE(dlg.Create());
    dlg.m_passwordEdit.UserType(longest + "overflow");
    EXPECT_EQ(dlg.m_passwordEdit.GetWindowText(), longest);
    boxes_->Expect(UiLoadString(61002), IDOK);
    dlg.UserCommand(IDOK);
    ASSERT_TRUE(dlg.IsEnded());

    ASSERT_NO_THROW(Save({{}, false, block}));
    Stored s = ReadBack();
    ASSERT_EQ(s.settings.size(), 1u);
    EXPECT_EQ(UnscrambleString(s.settings[0].password), longest);
}

TEST(DiscoveryAddress, OneAtSignInsideAndNoForbiddenCharacter)
{
    struct Case {
        const char *address;
        bool valid;
    };
    const Case cases[] = {
        {"ann@acme.example", true},  {"ann@acme.example\t", true}, {"  ann@acme.example", false}, {"Ann@Acme.Example", true},
        {"ann@@acme.example", false}, {"a@b@c", false},              {"ann@", false},
        {"@acme.example", false},     {"ann", false},                {"", false},
        {"ann\\x@acme.example", false}, {"ann x@acme.example", false}, {"<ann@acme.example>", false},
        {"ann@acme.example;", false}, {"\"ann\"@acme.example", false}, {"ann@[10.0.0.1]", false},
        {"ann(x)@acme.example", false}, {"ann,b@acme.example", false}, {"ann:b@acme.example", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsDiscoveryAddress(c.address), c.valid) << c.address;
}

TEST_F(EwsDialogTest, DiscoveryFindsTheServiceAndOkStoresTheAddress)
{
    PublicContactsSettingsBlock block = Manual();
    block.mode = 0;
    block.userName = "ann@acme.example";
    CPublicContactsEWS_DLG dlg(block, nullptr);
    dlg.m_discoveryUrl = url_;
    ASSERT_TRUE(dlg.Create());  // discovery runs at once for a stored address
    EXPECT_EQ(dlg.GetDlgItemText(CPublicContactsEWS_DLG::kServiceShown), url_);
    EXPECT_EQ(dlg.GetDlgItemText(CPublicContactsEWS_DLG::kHelpText), UiLoadString(109));
    EXPECT_FALSE(dlg.GetDlgItem(CPublicContactsEWS_DLG::kPassword)->IsWindowEnabled());

    // A refused address: string 314, the focus on the field, its text selected.
    for (const char *bad : {"ann@@acme.example", "ann@", "ann\\x@acme.example"}) {
        dlg.m_addressEdit.UserType(bad);
        boxes_->Expect(UiLoadString(314), IDOK);
        dlg.UserCommand(CPublicContactsEWS_DLG::kDiscover);
        EXPECT_EQ(dlg.GetFocus(), &dlg.m_addressEdit) << bad;
        int start = -1, end = -1;
        dlg.m_addressEdit.GetSel(start, end);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, static_cast<int>(std::string(bad).size()));
        boxes_->Expect(UiLoadString(314), IDOK);
        dlg.UserCommand(IDOK);  // OK needs a discovery that works
        EXPECT_FALSE(dlg.IsEnded());
    }
    dlg.m_addressEdit.UserType("bob@acme.example");
    dlg.UserCommand(IDOK);
    ASSERT_TRUE(dlg.IsEnded());
    EXPECT_EQ(block.mode, 0);
    EXPECT_EQ(block.userName, "bob@acme.example");
    EXPECT_EQ(block.password, "");
    EXPECT_EQ(block.server, url_);
    EXPECT_TRUE(server_.Requests().back().find("bob@acme.example") != std::string::npos);
}

// The page's web-services button runs the dialog on the page's settings
// and goes on to the folder tree of that kind.
TEST_F(EwsDialogTest, PageEwsSettingsGoOnToTheFolderTree)
{
    ASSERT_NO_THROW(Save({{}, true, Block(1, 1, "")}));
    CPropertySheet sheet(0);
    TestPage page(config_);
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    page.m_settings = Manual();
    std::vector<UINT> shown;
    page.drive = [&](CDialog &d) {
        shown.push_back(d.TemplateId());
        if (d.TemplateId() == CPublicContactsEWS_DLG::IDD)
            d.UserCommand(IDOK);
    };
    boxes_->Expect(UiLoadString(61002), IDOK);
    page.GetDlgItemAs<CButton>(CPageConfigPublicContacts::kEws)->UserClick(UiPoint{});
    EXPECT_EQ(shown, (std::vector<UINT>{CPublicContactsEWS_DLG::IDD, CPublicContactsListDlg::IDD}));
    EXPECT_TRUE(page.GetDlgItem(CPageConfigPublicContacts::kEwsSettings)->IsWindowEnabled());
    EXPECT_EQ(page.m_settings.type, 1);
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    sheet.PressButton(PSBTN_CANCEL);
    sheet.DestroyWindow();
}

}  // namespace
