// Tests of the gateway page in a real window on a private X server: a real
// click on the test button sends the test e-mail through our SMTP client to
// the aiosmtpd test server. Message boxes are scripted (the box is not the
// point here). Skipped, with the reason, where no X server can start.
#include "config_ui/page_config_e2fg.h"
#include "config_ui/tests/page_fixture.h"
#include "platform/ui/fltk/fltk_backend.h"
#include "platform/ui/tests/x_server.h"
#include "tests/mailclient/mail_servers.h"

namespace {

using velt::testing::PumpUntil;
using velt::testing::RunPumping;

class GatewayWindow : public velt::testing::PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        if (!x_.Started())
            GTEST_SKIP() << "no X server could be started: " << x_.Reason();
        setenv("DISPLAY", x_.Display().c_str(), 1);
        ASSERT_TRUE(UiStartFltk());
        UiSetMessageBoxService(boxes_);
        config_.SetSmtpServer("mail.example.org");
        config_.m_smtpPort = 25;
        ASSERT_TRUE(config_.CMtaConfig::Save(nullptr));
    }
    void TearDown() override
    {
        UiStopFltk();
        unsetenv("DISPLAY");
        PageTest::TearDown();
    }
    // Click - a click on the middle of a control of a page of the sheet.
    static int Click(CPropertySheet &sheet, CPropertyPage &page, int id)
    {
        RECT area = page.GetWindowRect(), control = page.GetDlgItem(id)->GetWindowRect();
        LONG x = area.left + control.left + control.Width() / 2, y = area.top + control.top + control.Height() / 2;
        return RunPumping({"xdotool", "mousemove", "--window", std::to_string(UiNativeWindow(sheet)),
                           std::to_string(x), std::to_string(y), "click", "1"});
    }

    velt::testing::XServer x_;
};

TEST_F(GatewayWindow, ClickingTheTestButtonSendsTheTestEmailToTheSmtpServer)
{
    mailtest::SmtpServer server;
    UseTestEmailFolders();
    SetString("", "DomainFAX", "fax.example");
    CSheetConfig sheet(0, nullptr, Services());
    ASSERT_TRUE(sheet.Create());
    CPageConfigE2FG &page = sheet.m_pageE2FG;
    AddressTestEmail(page, server.port());
    // Drawn, so the click lands on the button.
    ASSERT_TRUE(UiSaveSnapshot(sheet, (env_.root() / "gateway.png").string()));

    boxes_->Expect("ops@example.com", IDOK);
    ASSERT_EQ(Click(sheet, page, CPageConfigE2FG::kSendTest), 0);
    ASSERT_TRUE(PumpUntil([&] { return boxes_->Done(); })) << boxes_->Unexpected();
    EXPECT_EQ(boxes_->Boxes().back().type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].envelope, "MAIL FROM:<fax@fax.example>\nRCPT TO:<ops@example.com>\n");
    EXPECT_TRUE(sheet.IsWindowEnabled());
    sheet.PressButton(PSBTN_CANCEL);
}

}  // namespace
