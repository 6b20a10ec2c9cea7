// Tests of the POP3 connector page without a display: the checks before
// the page may be left, what saving stores (scan time, aliasatserver, the
// carried login method), and the account test against a private dovecot
// on loopback through our POP3 component.
#include "config_ui/page_checks.h"
#include "config_ui/page_config_load.h"
#include "config_ui/page_config_pop3_connector.h"
#include "config_ui/tests/page_fixture.h"
#include "tests/mailclient/mail_servers.h"

namespace {

using Page = CPageConfigPOP3Connector;

class Pop3PageTest : public velt::testing::PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        Store(true, "pop.example.org", 110);
    }
    // Store - a connector as the configuration holds it.
    void Store(bool enabled, const char *server, int port)
    {
        config_.m_installMode = CSheetConfig::kInstallModePop3;  // saved to the registry
        config_.m_pop3Enable = enabled ? 1 : 0;
        config_.SetPop3Server(server);
        config_.m_pop3Port = port;
        config_.SetPop3Mailbox("fax");
        config_.SetPop3Password("secret");
        config_.SetServerSender("fax@example.org");
        config_.m_pop3LoginMethod = 2;
        config_.m_scanTime = 5;
        config_.SetSmtpServer("mail.example.org");  // the gateway page can be left
        config_.m_smtpPort = 25;
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
    }
    // Open - the sheet with the POP3 page shown.
    Page &Open(CSheetConfig &sheet)
    {
        EXPECT_TRUE(sheet.Create());
        EXPECT_TRUE(sheet.SetActivePage(&sheet.m_pagePop3Connector));
        return sheet.m_pagePop3Connector;
    }
};

TEST_F(Pop3PageTest, LoadsTheConnectorAndEnablesItsControlsWithTheBox)
{
    CSheetConfig sheet(0, nullptr, Services());
    Page &page = Open(sheet);
    EXPECT_EQ(page.GetDlgItemText(Page::kServer), "pop.example.org");
    EXPECT_EQ(page.GetDlgItemText(Page::kMailbox), "fax");
    EXPECT_EQ(page.GetDlgItemText(Page::kPassword), "secret");
    EXPECT_EQ(page.GetDlgItemText(Page::kScanTime), "5");
    const int dependent[] = {1023, Page::kServer, Page::kPort, Page::kMailbox, Page::kPassword,
                             Page::kServerSender, 1022, 1072, Page::kScanTime, Page::kSpin, Page::kSecure};
    for (bool on : {true, false, true}) {
        EXPECT_EQ(page.IsDlgButtonChecked(Page::kEnable), on ? 1u : 0u);
        for (int id : dependent)
            EXPECT_EQ(page.GetDlgItem(id)->IsWindowEnabled(), on ? TRUE : FALSE) << id;
        page.GetDlgItem(Page::kEnable)->UserClick({});
    }
    // The mailbox edit explains itself when it gets the focus.
    page.GotoDlgCtrl(page.GetDlgItem(Page::kMailbox));
    auto *mailbox = page.GetDlgItemAs<CEdit>(Page::kMailbox);
    EXPECT_TRUE(mailbox->BalloonShown());
    EXPECT_EQ(mailbox->BalloonTitle(), UiLoadString(Page::kTipTitle));
    EXPECT_EQ(mailbox->BalloonText(), UiLoadString(Page::kTipText));
}

// Leaving the page: each check in its turn, with the focus on the control
// at fault; a disabled connector is not checked at all.
TEST_F(Pop3PageTest, ChecksBeforeThePageCanBeLeft)
{
    struct Case {
        const char *name;
        bool enabled;
        int control;  // typed into
        const char *typed;
        std::vector<std::pair<std::string, int>> boxes;
        int focus;  // 0: the page may be left
    };
    const std::string server = UiLoadString(Page::kBadServer), mailbox = UiLoadString(Page::kBadMailbox),
                      password = UiLoadString(Page::kEmptyPassword), sender = UiLoadString(Page::kBadSender),
                      outOfRange = FormatString(312, 110), notDefault = FormatString(313, 110);
    for (const Case &c : std::vector<Case>{
             {"all valid", true, Page::kServer, "POP.Example.ORG", {}, 0},
             {"a slash in the server", true, Page::kServer, "pop/example", {{server, IDOK}}, Page::kServer},
             {"dots alone", true, Page::kServer, "...", {{server, IDOK}}, Page::kServer},
             {"port 0 takes 110", true, Page::kPort, "0", {{outOfRange, IDYES}}, 0},
             {"port 70000 refused", true, Page::kPort, "70000", {{outOfRange, IDNO}}, Page::kPort},
             {"port 995 confirmed", true, Page::kPort, "995", {{notDefault, IDYES}}, 0},
             {"mailbox without a letter", true, Page::kMailbox, "--", {{mailbox, IDOK}}, Page::kMailbox},
             {"empty password kept", true, Page::kPassword, "  ", {{password, IDYES}}, 0},
             {"empty password refused", true, Page::kPassword, "", {{password, IDNO}}, Page::kPassword},
             {"sender with two @", true, Page::kServerSender, "a@b@c", {{sender, IDOK}}, Page::kServerSender},
             {"sender @ first", true, Page::kServerSender, "@example.org", {{sender, IDOK}}, Page::kServerSender},
             {"sender @ last", true, Page::kServerSender, "fax@ ", {{sender, IDOK}}, Page::kServerSender},
             {"sender without @", true, Page::kServerSender, "fax", {{sender, IDOK}}, Page::kServerSender},
             {"sender with a colon", true, Page::kServerSender, "fax@a:b", {{sender, IDOK}}, Page::kServerSender},
             {"disabled: nothing checked", false, Page::kServer, "pop/example", {}, 0}}) {
        SCOPED_TRACE(c.name);
        Store(c.enabled, "pop.example.org", 110);
        CSheetConfig sheet(0, nullptr, Services());
        Page &page = Open(sheet);
        if (auto *edit = page.GetDlgItemAs<CEdit>(c.control))
            edit->UserType(c.typed);
        for (const auto &[text, answer] : c.boxes)
            boxes_->Expect(text, answer);
        EXPECT_EQ(page.OnKillActive(), c.focus ? FALSE : TRUE);
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        if (c.focus) {
            EXPECT_EQ(page.GetFocus(), page.GetDlgItem(c.focus));
        }
    }
    // Accepting the default port writes it into the edit.
    Store(true, "pop.example.org", 0);
    CSheetConfig sheet(0, nullptr, Services());
    Page &page = Open(sheet);
    boxes_->Expect(FormatString(312, 110), IDYES);
    EXPECT_TRUE(page.OnKillActive());
    EXPECT_EQ(page.GetDlgItemText(Page::kPort), "110");
}

// Saving: the scan time clamped, "aliasatserver" following a change of the
// enable box, the login method carried over unchanged. Switching the
// connector on tests the account first (a closed port: Continue saves).
TEST_F(Pop3PageTest, SavingClampsTheScanTimeAndSetsAliasAtServerOnAChange)
{
    struct Case {
        const char *name;
        bool storedEnabled, enabled;
        const char *scanTime;
        LONG storedAlias, alias;
        LONG scanSaved;
    };
    const mailtest::ClosedPort closed;
    const int closedPort = closed.port();
    for (const Case &c : std::vector<Case>{{"switched off: alias at server", true, false, "5000", 0, 1, 1440},
                                           {"stays off: alias untouched", false, false, "", 0, 0, 1},
                                           {"stays off, alias kept", false, false, "30", 1, 1, 30},
                                           {"switched on: alias cleared", false, true, "0", 1, 0, 1}}) {
        SCOPED_TRACE(c.name);
        config_.m_aliasAtServer = c.storedAlias;
        Store(c.storedEnabled, "127.0.0.1", closedPort);
        CSheetConfig sheet(0, nullptr, Services());
        Page &page = Open(sheet);
        if (page.IsDlgButtonChecked(Page::kEnable) != (c.enabled ? 1u : 0u))
            page.GetDlgItem(Page::kEnable)->UserClick({});
        page.SetDlgItemText(Page::kScanTime, c.scanTime);
        if (c.enabled)
            boxes_->Expect(FormatString(Page::kConnectFailed, closedPort), IDCONTINUE);
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
        Reloaded([&](CMtaConfig &check) {
            EXPECT_EQ(check.m_pop3Enable.load(), c.enabled ? 1 : 0);
            EXPECT_EQ(check.m_aliasAtServer.load(), c.alias);
            EXPECT_EQ(check.m_scanTime.load(), c.scanSaved);
            EXPECT_EQ(check.m_pop3LoginMethod.load(), 2);
        });
    }
}

TEST_F(Pop3PageTest, AFailedSaveIsLoggedShownAndKeepsTheSheetOpen)
{
    OpenServiceLog();
    Store(false, "pop.example.org", 110);
    CSheetConfig sheet(0, nullptr, Services());
    Page &page = Open(sheet);
    page.SetDlgItemText(Page::kScanTime, "9");
    config_.saves = false;
    // Through the sheet, the gateway page saves first and its warning is
    // the only one; the page's own save warns the same way.
    boxes_->Expect(UiLoadString(kConfigNotSavedString), IDOK);
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    EXPECT_FALSE(sheet.IsEnded());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
    boxes_->Expect(UiLoadString(kConfigNotSavedString), IDOK);
    EXPECT_FALSE(page.OnApply());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_NE(ServiceLog().find("the POP3 connector settings could not be saved for this machine"),
              std::string::npos)
        << ServiceLog();
}

// The account test on OK: the settings shown are tried on a real server;
// a good account saves at once, a refused one offers Cancel (nothing saved,
// the sheet stays), Try Again and Continue (saved all the same).
TEST_F(Pop3PageTest, AccountTestAgainstARealServer)
{
    mailtest::Dovecot dovecot;
    // The server pointed the folders at its own: they come back here.
    setenv("VELT_PROGRAM_DIR", env_.program().c_str(), 1);
    setenv("VELT_MACHINE_ROOT", env_.machine().c_str(), 1);
    Store(true, "127.0.0.1", dovecot.pop3Port());
    const std::string refused = FormatString(Page::kConnectFailed, dovecot.pop3Port());

    CSheetConfig sheet(0, nullptr, Services());
    Page &page = Open(sheet);
    page.SetDlgItemText(Page::kMailbox, mailtest::Dovecot::kUser);
    page.SetDlgItemText(Page::kPassword, "wrong");
    page.SetDlgItemText(Page::kScanTime, "7");
    boxes_->Expect(refused, IDCANCEL);
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    ASSERT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_NE(boxes_->Boxes().back().text.find("\r\n\r\n"), std::string::npos)
        << "the component's reason follows: " << boxes_->Boxes().back().text;
    EXPECT_FALSE(sheet.IsEnded());
    EXPECT_TRUE(sheet.IsWindowEnabled());
    Reloaded([](CMtaConfig &check) { EXPECT_EQ(check.m_scanTime.load(), 5); });

    boxes_->Expect(refused, IDTRYAGAIN).Expect(refused, IDCONTINUE);
    EXPECT_TRUE(sheet.PressButton(PSBTN_OK));
    ASSERT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    Reloaded([](CMtaConfig &check) {
        EXPECT_EQ(check.GetPop3Password(), "wrong");
        EXPECT_EQ(check.m_scanTime.load(), 7);
    });

    CSheetConfig again(0, nullptr, Services());
    Page &good = Open(again);
    good.SetDlgItemText(Page::kPassword, mailtest::Dovecot::kPassword);
    EXPECT_TRUE(again.PressButton(PSBTN_OK));
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_TRUE(again.IsEnded());
    Reloaded([](CMtaConfig &check) { EXPECT_EQ(check.GetPop3Password(), mailtest::Dovecot::kPassword); });
    EXPECT_NE(dovecot.Log().find(std::string("user=<") + mailtest::Dovecot::kUser), std::string::npos)
        << dovecot.Log();
}

}  // namespace
