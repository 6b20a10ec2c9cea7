// Tests of dialogs: data exchange, handlers, radio groups, modal runs,
// timers and waits that keep the loop turning.
#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_loop.h"

#include "platform/kernel/event.h"

namespace {

// Template 300 holds two radio groups: 20, 21 and 22 form one, since 20 carries group, and check
// box 23 opens the next. Control 1 is the default OK button and 2 is Cancel.
const char kResources[] =
    "dialog 300 200 120 \"Settings\"\n"
    "control 300 edit 10 10 10 80 12 \"\"\n"
    "control 300 edit 11 10 30 40 12 \"\"\n"
    "control 300 check 12 10 50 80 10 \"Enabled\"\n"
    "control 300 radio 20 10 70 40 10 \"A\" group\n"
    "control 300 radio 21 60 70 40 10 \"B\"\n"
    "control 300 radio 22 110 70 40 10 \"C\"\n"
    "control 300 check 23 10 85 40 10 \"Other\" group\n"
    "control 300 ownerlist 30 100 10 80 40 \"\"\n"
    "control 300 defbutton 1 100 100 40 14 \"OK\"\n"
    "control 300 button 2 150 100 40 14 \"Cancel\"\n";

// Create writes the member values into the controls, and UpdateData(TRUE) reads them back, both
// through DoDataExchange.
class SettingsDialog : public CDialog {
public:
    SettingsDialog() : CDialog(300) {}
    void DoDataExchange(CDataExchange *dx) override
    {
        DDX_Control(dx, 30, list);
        // Members are exchanged in this order, and a refused one stops the exchange. That is why
        // enabled keeps its value when the port is refused below.
        DDX_Text(dx, 10, name);
        DDX_Text(dx, 11, port);
        DDX_Check(dx, 12, enabled);
        // choice is the index within the group that starts at radio 20: 1 checks radio 21, and a
        // click on 22 reads back as 2.
        DDX_Radio(dx, 20, choice);
    }
    std::string name = "mail.example.org";
    int port = 25;
    int enabled = 1;
    int choice = 1;
    CListBox list;
};

class DialogTest : public UiFixture {
protected:
    void SetUp() override
    {
        // The base SetUp installs the scripted message boxes before the resources are loaded.
        UiFixture::SetUp();
        UseResources(kResources);
    }
};

TEST_F(DialogTest, DataExchangeWritesAndReadsEveryKindOfMember)
{
    SettingsDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetDlgItemText(10), "mail.example.org");
    EXPECT_EQ(dlg.GetDlgItemText(11), "25");
    EXPECT_EQ(dlg.IsDlgButtonChecked(12), 1u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(21), 1u);
    // The bound list is the member itself.
    EXPECT_EQ(dlg.GetDlgItem(30), &dlg.list);
    EXPECT_TRUE(dlg.list.GetStyle() & UIS_OWNERDRAW);

    dlg.GetDlgItemAs<CEdit>(11)->UserType("995");
    // A click toggles check box 12 from checked to cleared, so enabled reads back as 0.
    dlg.UserCommand(12);
    dlg.UserCommand(22);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.port, 995);
    EXPECT_EQ(dlg.enabled, 0);
    EXPECT_EQ(dlg.choice, 2);
}

TEST_F(DialogTest, ANumberThatIsNoNumberRefusesTheExchangeAndTakesTheFocus)
{
    // An empty text, trailing letters, 4294967296 (too large for the int member) and a lone sign
    // each fail to parse.
    const char *texts[] = {"", "25a", "4294967296", " - "};
    for (const char *text : texts) {
        SettingsDialog dlg;
        ASSERT_TRUE(dlg.Create());
        dlg.GetDlgItemAs<CEdit>(11)->UserType(text);
        // Focus is moved away first, so the test can see the refusal move it onto edit 11.
        dlg.GetDlgItem(10)->SetFocus();
        // One box with this text is expected for each refused text and answered with OK. Done
        // below checks that all four were shown.
        boxes->Expect("Please enter an integer.", IDOK);
        // Members after the refused one keep their values.
        dlg.UserCommand(12);
        EXPECT_FALSE(dlg.UpdateData(TRUE)) << text;
        EXPECT_EQ(dlg.port, 25);
        EXPECT_EQ(dlg.enabled, 1);
        EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(11));
    }
    EXPECT_TRUE(boxes->Done());
}

TEST_F(DialogTest, RadioButtonsClearOnlyTheirOwnGroup)
{
    SettingsDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.CheckDlgButton(23, BST_CHECKED);
    dlg.UserCommand(20);
    EXPECT_EQ(dlg.IsDlgButtonChecked(20), 1u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(21), 0u);
    EXPECT_EQ(dlg.IsDlgButtonChecked(23), 1u);  // the next group
}

TEST_F(DialogTest, HandlersAreFoundByControlAndCodeAndDisabledControlsSendNothing)
{
    SettingsDialog dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetFocus(), dlg.GetDlgItem(10));  // the first tab stop
    // Focus starts on 11, so the later move to 10 and back produces the kill-focus notification
    // for 10.
    dlg.GetDlgItem(11)->SetFocus();
    std::vector<std::string> calls;
    dlg.On(12, BN_CLICKED, [&] { calls.push_back("12 clicked"); });
    dlg.On(10, EN_CHANGE, [&] { calls.push_back("10 changed"); });
    dlg.On(10, EN_KILLFOCUS, [&] { calls.push_back("10 lost focus"); });
    dlg.UserCommand(12);
    dlg.GetDlgItem(10)->SetFocus();
    dlg.GetDlgItemAs<CEdit>(10)->UserType("x");
    dlg.GetDlgItem(11)->SetFocus();
    dlg.GetDlgItem(12)->EnableWindow(FALSE);
    // The disabled check box sends nothing, so the journal holds only one click.
    dlg.UserCommand(12);
    EXPECT_EQ(calls, (std::vector<std::string>{"12 clicked", "10 changed", "10 lost focus"}));
    EXPECT_TRUE(dlg.GetDlgItemAs<CEdit>(10)->GetModify());
    // Typing sets the modify flag, and setting the text from code clears it.
    dlg.SetDlgItemText(10, "y");
    EXPECT_FALSE(dlg.GetDlgItemAs<CEdit>(10)->GetModify());
}

TEST_F(DialogTest, ModalRunEndsOnOkWithTheMembersReadAndTheParentEnabledAgain)
{
    SettingsDialog parent;
    ASSERT_TRUE(parent.Create());
    SettingsDialog dlg;
    dlg.SetParent(&parent);
    bool parentWasDisabled = false;
    // The task runs inside the modal loop, while the parent is disabled.
    UiPostTask([&] {
        parentWasDisabled = !parent.IsWindowEnabled();
        dlg.GetDlgItemAs<CEdit>(10)->UserType("smtp.example.net");
        dlg.UserCommand(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(parentWasDisabled);
    EXPECT_TRUE(parent.IsWindowEnabled());
    EXPECT_FALSE(dlg.IsCreated());
    EXPECT_EQ(dlg.name, "smtp.example.net");
    // The bound member outlives the window, unbound.
    EXPECT_FALSE(dlg.list.IsCreated());
}

TEST_F(DialogTest, MissingTemplateFailsTheModalRun)
{
    CDialog dlg(999);
    // Template 999 is absent from the resources, so both the modal run and the modeless create
    // fail.
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.Create());
}

class TickingDialog : public SettingsDialog {
public:
    // On the third tick the timer is killed and the dialog ended, so exactly three ticks are
    // recorded.
    void OnTimer(UINT_PTR id) override
    {
        ticks.push_back(id);
        if (ticks.size() == 3) {
            KillTimer(7);
            EndDialog(IDCANCEL);
        }
    }
    std::vector<UINT_PTR> ticks;
};

TEST_F(DialogTest, TimersTickInsideTheModalLoopUntilKilled)
{
    TickingDialog dlg;
    // Setting the timer from a task starts it inside the modal loop, after DoModal has created the
    // window.
    UiPostTask([&] { dlg.SetTimer(7, 1); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.ticks, (std::vector<UINT_PTR>{7, 7, 7}));
}

TEST_F(DialogTest, WaitWithMessagesKeepsTimersAndTasksRunning)
{
    TickingDialog dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.SetTimer(7, 1);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is set by a task once the timer has ticked three times.
    std::function<void()> check = [&] {
        if (dlg.ticks.size() >= 3)
            SetEvent(event);
        else
            UiPostTask(check);
    };
    UiPostTask(check);
    EXPECT_EQ(UiWaitWithMessages(1, &event, INFINITE), WAIT_OBJECT_0);
    // There are exactly three ticks, because OnTimer kills timer 7 at the third.
    EXPECT_EQ(dlg.ticks.size(), 3u);
    CloseHandle(event);
}

TEST_F(DialogTest, MessageBoxesDisableTheOwnerAndReturnTheAnswer)
{
    SettingsDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // Records whether the owner was enabled while the box was shown, and answers No.
    struct Probe : IMessageBoxService {
        int Show(CDialog *owner, const std::string &, const std::string &, UINT) override
        {
            ownerEnabled = owner->IsWindowEnabled();
            return IDNO;
        }
        BOOL ownerEnabled = TRUE;
    };
    auto probe = std::make_shared<Probe>();
    UiSetMessageBoxService(probe);
    EXPECT_EQ(dlg.MessageBox("Save?", "", MB_YESNO), IDNO);
    EXPECT_FALSE(probe->ownerEnabled);
    EXPECT_TRUE(dlg.IsWindowEnabled());
    UiSetMessageBoxService(nullptr);
    // Without a service the first button answers.
    const std::pair<UINT, int> firsts[] = {{MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_RETRYCANCEL, IDRETRY},
                                           {MB_CANCELTRYCONTINUE, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}};
    for (auto [type, answer] : firsts)
        EXPECT_EQ(dlg.MessageBox("?", "", type | MB_ICONQUESTION), answer);
}

TEST_F(DialogTest, ScriptedBoxesReportBoxesThatTheScriptDidNotExpect)
{
    // The script matches on part of the text, so "port" matches the first box. A box that nothing
    // matches is answered with Cancel and kept for Unexpected, and Done then reports false.
    CScriptedMessageBoxes script;
    script.Expect("port", IDYES);
    EXPECT_EQ(script.Show(nullptr, "The port 0 is invalid", "", MB_YESNO), IDYES);
    EXPECT_EQ(script.Show(nullptr, "Surprise", "", MB_OK), IDCANCEL);
    EXPECT_EQ(script.Unexpected(), "Surprise");
    EXPECT_FALSE(script.Done());
}

}  // namespace
