// Tests of the e-mail-to-fax gateway page without a display: the port
// questions, the TLS bits, a save that fails, and the test e-mail, sent to
// the aiosmtpd test server on loopback from the sender the page chooses.
#include "config_ui/page_checks.h"
#include "config_ui/page_config_e2fg.h"
#include "config_ui/page_config_load.h"
#include "config_ui/page_config_pop3_connector.h"
#include "config_ui/tests/page_fixture.h"
#include "tests/mailclient/mail_servers.h"

namespace {

// E2fgPageTest seeds the store with the SMTP server "mail.example.org" and port 25 before every
// test, so the port questions are formatted with 25 and the failed-save test can tell the stored
// server from the typed one.
class E2fgPageTest : public velt::testing::PageTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first. An ASSERT failure in this SetUp stops gtest from running the
        // test body, so no test starts from an unseeded store.
        PageTest::SetUp();
        config_.SetSmtpServer("mail.example.org");
        config_.m_smtpPort = 25;
        // The qualified call runs CMtaConfig's own Save rather than any override in config_'s
        // type, so the seed write does not go through what the fixture's config type adds to
        // saving.
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
    }
};

// Leaving the page runs the port check in OnKillActive. Port "0", an empty port and port "70000"
// raise the first question; YES puts 25 back and leaves, NO stays on the page. Port "587" raises
// the second question; YES keeps 587, NO stays. Port "25" raises no question.
TEST_F(E2fgPageTest, PortQuestionsDecideWhetherThePageCanBeLeft)
{
    struct Case {
        const char *typed;  // "" : the edit left empty
        // The message boxes that this case expects, in order, each with the button the scripted
        // answer presses.
        std::vector<std::pair<std::string, int>> boxes;
        // The value OnKillActive is expected to return: TRUE when the page may be left, FALSE when
        // it must stay.
        bool leaves;
        // The port edit's text after the answer. For example, "70000" answered YES becomes "25",
        // and "0" answered NO stays "0".
        std::string portAfter;
    };
    // Both expected box texts are formatted with 25, the stored port from SetUp, so they only
    // match while that seed holds.
    std::string outOfRange = FormatString(312, 25), notDefault = FormatString(313, 25);
    for (const Case &c : std::vector<Case>{
             {"0", {{outOfRange, IDYES}}, true, "25"},
             {"", {{outOfRange, IDYES}}, true, "25"},
             {"0", {{outOfRange, IDNO}}, false, "0"},
             {"70000", {{outOfRange, IDYES}}, true, "25"},
             {"587", {{notDefault, IDYES}}, true, "587"},
             {"587", {{notDefault, IDNO}}, false, "587"},
             {"25", {}, true, "25"}}) {
        // A fresh sheet per case keeps an answer or a remembered port from one case out of the
        // next.
        CSheetConfig sheet(0, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        CPageConfigE2FG &page = sheet.m_pageE2FG;
        // UserType enters the text as a keystroke would, so the page sees an edit change and not
        // only new window text.
        page.GetDlgItemAs<CEdit>(CPageConfigE2FG::kPort)->UserType(c.typed);
        // The answers are queued before OnKillActive because the questions are modal and are
        // answered as they appear.
        for (const auto &[text, answer] : c.boxes)
            boxes_->Expect(text, answer);
        EXPECT_EQ(page.OnKillActive(), c.leaves ? TRUE : FALSE) << c.typed;
        EXPECT_TRUE(boxes_->Done()) << c.typed << ": " << boxes_->Unexpected();
        EXPECT_EQ(page.GetDlgItemText(CPageConfigE2FG::kPort), c.portAfter) << c.typed;
        // A page that refuses to be left must put the focus back on the port edit, so the user
        // lands on the value that was questioned.
        if (!c.leaves)
            EXPECT_EQ(page.GetFocus(), page.GetDlgItem(CPageConfigE2FG::kPort)) << c.typed;
        else
            EXPECT_TRUE(page.OnKillActive()) << "asked only once: " << c.typed;  // no box expected
        // Catches a box raised by the second OnKillActive, which no expectation covers.
        EXPECT_TRUE(boxes_->Done()) << c.typed << ": " << boxes_->Unexpected();
    }
}

// The "use TLS" box is checked when either stored mode bit is set. The auto-mode box is enabled
// only while "use TLS" is checked. Unchecking "use TLS" saves both bits as 0. Checking it from
// nothing saves the auto bit. An untouched explicit bit is saved as it was.
TEST_F(E2fgPageTest, TlsOffClearsBothModeBitsAndModesFollowTheirBoxes)
{
    struct Case {
        bool autoBit, explicitBit;  // stored
        // Whether the case clicks "use TLS" once, which turns it off when a bit was stored and on
        // when none was.
        bool clickUseTls;
        // The two bits expected after OK and a reload.
        bool autoSaved, explicitSaved;
    };
    for (const Case &c : std::vector<Case>{{true, false, true, false, false},
                                           {false, true, true, false, false},
                                           {false, false, true, true, false},
                                           {false, true, false, false, true}}) {
        config_.m_smtpSecureAuto = c.autoBit;
        config_.m_smtpStartTls = c.explicitBit;
        // The stored "secured" flag is kept equal to the OR of the two bits, so the opening state
        // matches what the page shows.
        config_.m_smtpSecured = c.autoBit || c.explicitBit;
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
        CSheetConfig sheet(0, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        CPageConfigE2FG &page = sheet.m_pageE2FG;
        EXPECT_EQ(page.IsDlgButtonChecked(CPageConfigE2FG::kUseTls), c.autoBit || c.explicitBit ? 1u : 0u);
        if (c.clickUseTls)
            page.GetDlgItem(CPageConfigE2FG::kUseTls)->UserClick({});
        // The box is read back rather than derived from the case, so the enable check below holds
        // whether or not the click happened.
        bool on = page.IsDlgButtonChecked(CPageConfigE2FG::kUseTls) != 0;
        EXPECT_EQ(page.GetDlgItem(CPageConfigE2FG::kTlsAuto)->IsWindowEnabled(), on ? TRUE : FALSE);
        // OK runs every page's save. The bits are then checked as read back by Reloaded, not from
        // the live page.
        ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
        Reloaded([&](CMtaConfig &check) {
            // The fields are read with load() and compared only as zero or non-zero.
            EXPECT_EQ(check.m_smtpSecureAuto.load() != 0, c.autoSaved);
            EXPECT_EQ(check.m_smtpStartTls.load() != 0, c.explicitSaved);
        });
    }
}

// With saves refused, OK shows the not-saved warning once, keeps the sheet open, writes the
// gateway line to the service log and leaves the stored server alone. When saves work again, the
// same OK saves the typed server.
TEST_F(E2fgPageTest, AFailedSaveIsLoggedShownAndKeepsTheSheetOpen)
{
    OpenServiceLog();
    CSheetConfig sheet(0, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    sheet.m_pageE2FG.SetDlgItemText(CPageConfigE2FG::kServer, "relay.example.org");
    // The switch is turned off only after the sheet was created and edited, so it bears on the OK
    // that follows.
    config_.saves = false;
    boxes_->Expect(UiLoadString(kConfigNotSavedString), IDOK);
    // PressButton returns false because the sheet refuses to close.
    EXPECT_FALSE(sheet.PressButton(PSBTN_OK));
    EXPECT_FALSE(sheet.IsEnded());
    EXPECT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_NE(ServiceLog().find("the e-mail-to-fax gateway settings could not be saved for this machine"),
              std::string::npos)
        << ServiceLog();
    // The store still holds the SetUp server, so the failed OK wrote nothing over it.
    Reloaded([](CMtaConfig &check) { EXPECT_EQ(check.GetSmtpServer(), "mail.example.org"); });
    config_.saves = true;
    // The edit still holds "relay.example.org" because the sheet stayed open, so this OK saves the
    // earlier change without retyping.
    ASSERT_TRUE(sheet.PressButton(PSBTN_OK));
    EXPECT_TRUE(sheet.IsEnded());
    Reloaded([](CMtaConfig &check) { EXPECT_EQ(check.GetSmtpServer(), "relay.example.org"); });
}

// The sender of the test e-mail: the gateway's POP3 account in POP3 mode
// (typed on the POP3 page when it is open, else stored), otherwise the fax
// domain of the registry or the built-in one.
TEST_F(E2fgPageTest, TestEmailSenderFollowsTheInstallMode)
{
    // The stored server sender is left empty, so the POP3-mode case with the page closed falls
    // through to mailbox@server from the stored account.
    config_.SetServerSender("");
    config_.SetPop3Mailbox("stored-box");
    config_.SetPop3Server("pop.stored.example");
    ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
    struct Case {
        const char *name;
        DWORD installMode;
        const char *domainFax;  // "": none
        bool openPop3Page;
        const char *typedSender, *typedMailbox, *typedServer;
        std::string sender;
    };
    // The expected fallback sender, "fax@" followed by kDefaultDomainFax.
    const std::string builtIn = std::string("fax@") + kDefaultDomainFax;
    // Install mode 3 takes precedence over the registry's fax domain, whether the account comes
    // from the store or from the open page. When the POP3 page is open but no server is typed, the
    // result is the built-in sender even though "fax.example" is set.
    for (const Case &c : std::vector<Case>{
             {"nothing set: the built-in domain", 0, "", false, "", "", "", builtIn},
             {"the registry's fax domain", 0, "fax.example", false, "", "", "", "fax@fax.example"},
             {"POP3 mode, page not open: the stored account", 3, "fax.example", false, "", "", "",
              "stored-box@pop.stored.example"},
             {"POP3 mode: the typed server sender", 3, "", true, "gw@example.org", "box", "pop.example",
              "gw@example.org"},
             {"POP3 mode: the typed mailbox at the typed server", 3, "", true, "", "box", "pop.example",
              "box@pop.example"},
             {"POP3 mode: no server typed keeps the default", 3, "fax.example", true, "", "box", "", builtIn}}) {
        SCOPED_TRACE(c.name);
        // The install mode and fax domain are rewritten for each case before the sheet opens, so
        // each sheet reads its own case's values.
        SetDword("", "InstallMode", c.installMode);
        SetString("", "DomainFAX", c.domainFax);
        CSheetConfig sheet(0, nullptr, Services());
        ASSERT_TRUE(sheet.Create());
        // Only install mode 3 gives the gateway page a POP3 page to read from, which is what makes
        // the POP3 cases possible.
        ASSERT_EQ(sheet.m_pageE2FG.Pop3Page() != nullptr, c.installMode == 3);
        if (c.openPop3Page) {
            // The POP3 page is made active before its edits are filled, so TestSender reads typed
            // values from an open page rather than the stored account.
            ASSERT_TRUE(sheet.SetActivePage(&sheet.m_pagePop3Connector));
            CPageConfigPOP3Connector &pop3 = sheet.m_pagePop3Connector;
            pop3.SetDlgItemText(CPageConfigPOP3Connector::kServerSender, c.typedSender);
            pop3.SetDlgItemText(CPageConfigPOP3Connector::kMailbox, c.typedMailbox);
            pop3.SetDlgItemText(CPageConfigPOP3Connector::kServer, c.typedServer);
        }
        EXPECT_EQ(sheet.m_pageE2FG.TestSender(), c.sender);
    }
}

// The button sends through our SMTP component to a real server: the mail
// arrives with the page's sender and recipient; a refused login is shown
// as an error. The page and the sheet answer again afterwards.
TEST_F(E2fgPageTest, TestEmailFromThePageArrivesAtTheSmtpServer)
{
    // The loopback aiosmtpd server requires the login "user" with password "pw". Its port is
    // handed to the page below.
    mailtest::SmtpServer server({"--auth", "user:pw"});
    UseTestEmailFolders();
    SetString("", "DomainFAX", "fax.example");
    CSheetConfig sheet(0, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigE2FG &page = sheet.m_pageE2FG;
    // AddressTestEmail is handed the loopback server's port, so the page's test e-mail goes to
    // this server.
    AddressTestEmail(page, server.port());
    // The login is switched on before the account and password are typed, so the send
    // authenticates.
    page.GetDlgItem(CPageConfigE2FG::kAuth)->UserClick({});
    page.SetDlgItemText(CPageConfigE2FG::kAccount, "user");
    page.SetDlgItemText(CPageConfigE2FG::kPassword, "pw");

    // The result box is expected to carry the recipient's address and is answered with OK.
    boxes_->Expect("ops@example.com", IDOK);
    page.GetDlgItem(CPageConfigE2FG::kSendTest)->UserClick({});
    ASSERT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    // MB_ICONMASK keeps only the icon bits of the box's type. A delivered mail is reported with
    // the information icon.
    EXPECT_EQ(boxes_->Boxes().back().type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The envelope must match exactly: one sender built from the fax domain and one recipient,
    // each followed by a newline.
    EXPECT_EQ(messages[0].envelope, "MAIL FROM:<fax@fax.example>\nRCPT TO:<ops@example.com>\n");
    EXPECT_NE(messages[0].data.find("To: ops@example.com"), std::string::npos) << messages[0].data;
    // After the send, the button and the sheet are enabled again, so the page answers further
    // clicks.
    EXPECT_TRUE(page.GetDlgItem(CPageConfigE2FG::kSendTest)->IsWindowEnabled());
    EXPECT_TRUE(sheet.IsWindowEnabled());

    // A wrong password makes the server refuse the login. The second send must report an error
    // icon and deliver nothing, so the count stays at 1.
    page.SetDlgItemText(CPageConfigE2FG::kPassword, "wrong");
    boxes_->Expect("ops@example.com", IDOK);
    page.GetDlgItem(CPageConfigE2FG::kSendTest)->UserClick({});
    ASSERT_TRUE(boxes_->Done()) << boxes_->Unexpected();
    EXPECT_EQ(boxes_->Boxes().back().type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(sheet.IsWindowEnabled());
}

}  // namespace
