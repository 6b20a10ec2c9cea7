// Tests of the property-sheet protocol that saving relies on.
#include "platform/ui/property_sheet.h"

#include "platform/ui/data_exchange.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/ui_loop.h"

namespace {

const char kResources[] =
    "string 50 \"Server settings\"\n"
    "dialog 401 200 100 \"First\"\n"
    "control 401 edit 10 10 10 80 12 \"\"\n"
    "dialog 402 250 150 \"Second\"\n"
    "control 402 edit 10 10 10 80 12 \"\"\n"
    "dialog 403 200 100 \"Third\"\n"
    "control 403 check 12 10 10 80 10 \"On\"\n";

// A page that records the protocol's calls in a shared journal.
class JournalPage : public CPropertyPage {
public:
    // journal_ is a reference, so the journal must outlive the page; the fixture declares it
    // before the pages.
    JournalPage(UINT templateId, std::string name, std::vector<std::string> &journal)
        : CPropertyPage(templateId), name_(std::move(name)), journal_(journal)
    {
    }
    BOOL OnInitDialog() override
    {
        journal_.push_back(name_ + " init");
        // The entry is recorded first, then the base result is returned unchanged.
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override
    {
        journal_.push_back(name_ + " set-active");
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        journal_.push_back(name_ + " kill-active");
        // Returning FALSE keeps the page active, both on a tab change and on OK.
        return allowLeave;
    }
    BOOL OnApply() override
    {
        journal_.push_back(name_ + " apply");
        return allowApply;
    }
    void OnReset() override { journal_.push_back(name_ + " reset"); }
    // This call is not journalled, so a refused cancel leaves the journal empty.
    BOOL OnQueryCancel() override { return allowCancel; }

    BOOL allowLeave = TRUE;
    BOOL allowApply = TRUE;
    BOOL allowCancel = TRUE;

private:
    std::string name_;
    std::vector<std::string> &journal_;
};

class PropertySheetTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        UseResources(kResources);
        // Pages are added in this order, which fixes their tab indexes 0, 1 and 2 and the order in
        // which apply and reset visit them.
        sheet.AddPage(&first);
        sheet.AddPage(&second);
        sheet.AddPage(&third);
    }
    using Journal = std::vector<std::string>;
    Journal journal;
    JournalPage first{401, "first", journal};
    JournalPage second{402, "second", journal};
    JournalPage third{403, "third", journal};
    // Declared after the pages and the journal, the sheet is destroyed before them.
    CPropertySheet sheet{50};
};

TEST_F(PropertySheetTest, PagesAreInitialisedWhenFirstShownAndTheSheetFitsTheLargest)
{
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(journal, (Journal{"first init", "first set-active"}));
    EXPECT_EQ(sheet.GetWindowText(), "Server settings");
    ASSERT_NE(sheet.GetTabControl(), nullptr);
    EXPECT_EQ(sheet.GetTabControl()->GetItemText(1), "Second");
    EXPECT_GE(sheet.GetWindowRect().Width(), 375);
    EXPECT_FALSE(second.IsInitialised());
    journal.clear();
    // Leaving a page first asks it through kill-active. The new page is then initialised only on
    // its first showing, and activated.
    sheet.UserSelectTab(1);
    sheet.UserSelectTab(0);
    sheet.UserSelectTab(1);
    EXPECT_EQ(journal, (Journal{"first kill-active", "second init", "second set-active", "second kill-active",
                                "first set-active", "first kill-active", "second set-active"}));
    EXPECT_TRUE(second.IsWindowVisible());
    EXPECT_FALSE(first.IsWindowVisible());
}

TEST_F(PropertySheetTest, ARefusedKillActiveKeepsThePageOnTabChangeAndOnOk)
{
    ASSERT_TRUE(sheet.Create());
    first.allowLeave = FALSE;
    journal.clear();
    // The refused kill-active keeps page 0 active and puts the tab selection back. OK asks
    // kill-active again and is refused too, so the third page is never initialised.
    sheet.UserSelectTab(2);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.GetTabControl()->GetCurSel(), 0);
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    EXPECT_FALSE(sheet.IsEnded());
    EXPECT_EQ(journal, (Journal{"first kill-active", "first kill-active"}));
    EXPECT_FALSE(third.IsInitialised());
}

TEST_F(PropertySheetTest, OkAppliesOnlyInitialisedPagesInPageOrder)
{
    ASSERT_TRUE(sheet.Create());
    sheet.UserSelectTab(2);
    journal.clear();
    EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
    // OK asks the active page to leave, then applies the initialised pages in page order. The
    // second page was never shown, so it is skipped.
    EXPECT_EQ(journal, (Journal{"third kill-active", "first apply", "third apply"}));
    EXPECT_TRUE(sheet.IsEnded());
    EXPECT_EQ(sheet.Result(), IDOK);
}

TEST_F(PropertySheetTest, ARefusedApplyKeepsTheSheetOpenAndLaterPagesUnapplied)
{
    ASSERT_TRUE(sheet.Create());
    sheet.UserSelectTab(1);
    sheet.UserSelectTab(2);
    first.allowApply = FALSE;
    journal.clear();
    // The first page refuses, so applying stops there and the second and third pages are not
    // asked.
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    EXPECT_EQ(journal, (Journal{"third kill-active", "first apply"}));
    EXPECT_FALSE(sheet.IsEnded());
    // Accepted the second time: every initialised page applies.
    first.allowApply = TRUE;
    journal.clear();
    EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_EQ(journal, (Journal{"third kill-active", "first apply", "second apply", "third apply"}));
}

TEST_F(PropertySheetTest, CancelResetsInitialisedPagesUnlessTheActivePageObjects)
{
    ASSERT_TRUE(sheet.Create());
    sheet.UserSelectTab(1);
    second.allowCancel = FALSE;
    journal.clear();
    // The active page refuses the cancel before any reset, so nothing is journalled.
    EXPECT_FALSE(sheet.PressButton(PSBTN_CANCEL));
    EXPECT_TRUE(journal.empty());
    second.allowCancel = TRUE;
    // Closing counts as cancel: each initialised page is reset in page order, and the third page
    // is left untouched.
    sheet.UserClose();
    EXPECT_EQ(journal, (Journal{"first reset", "second reset"}));
    EXPECT_EQ(sheet.Result(), IDCANCEL);
}

TEST_F(PropertySheetTest, ModalSheetReturnsOkAfterTheButtonAndDestroysItsPages)
{
    // The task selects the second page and presses OK inside the modal loop. The second page's
    // apply is the last entry because the third page was never initialised.
    UiPostTask([&] {
        sheet.UserSelectTab(1);
        sheet.UserCommand(IDOK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_FALSE(first.IsCreated());
    EXPECT_FALSE(second.IsCreated());
    EXPECT_EQ(journal.back(), "second apply");
}

TEST_F(PropertySheetTest, HiddenApplyButtonTakesNoClicks)
{
    // The flag is set before Create, so the sheet lays out its buttons without Apply.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    ASSERT_TRUE(sheet.Create());
    ASSERT_NE(sheet.GetDlgItem(ID_APPLY_NOW), nullptr);
    EXPECT_FALSE(sheet.GetDlgItem(ID_APPLY_NOW)->IsWindowVisible());
    EXPECT_FALSE(sheet.GetDlgItem(IDHELP)->IsWindowVisible());
    journal.clear();
    // The button exists but is hidden, and a command for it does nothing.
    sheet.UserCommand(ID_APPLY_NOW);
    EXPECT_TRUE(journal.empty());
    // OK sits where Apply would be, at the right with Cancel.
    EXPECT_EQ(sheet.GetDlgItem(IDCANCEL)->GetWindowRect().right, sheet.GetWindowRect().Width() - CPropertySheet::kMargin);
}

}  // namespace
