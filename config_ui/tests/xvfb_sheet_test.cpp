// Tests of the configuration interface in real windows, on a private X
// server: every part's sheet opens from "setup:<part>", and real mouse and
// keyboard input (xdotool) edits a list line and is refused a tab change.
// Skipped, with the reason, where no X server can start.
#include "config_ui/dyn_list_box.h"
#include "helpers/hlp_c.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/folder_dialog.h"
#include "platform/ui/fltk/fltk_backend.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/ui/tests/x_server.h"
#include "service/tests/app_fixture.h"

#include "platform/serverdb/veltdb.h"
#include "platform/window/window_directory.h"
#include "service/config/mta_config.h"

#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using velt::testing::PumpUntil;
using velt::testing::RunPumping;
using velt::testing::XServer;

// StoreSmtpServer - a configuration whose gateway page can be left: closing
// the sheets presses OK, and the page refuses an empty SMTP server name.
void StoreSmtpServer(const char *name)
{
    velt::serverdb::RegisterServer();
    CMtaConfig config;
    ASSERT_EQ(config.Init(), S_OK);
    config.Load(nullptr);
    config.SetSmtpServer(name);
    EXPECT_TRUE(config.Save(nullptr));
    config.Uninit();
}

TEST(SheetWindows, EveryPartOpensItsSheetInAWindowAndCloseEndsThemAll)
{
    XServer x;
    if (!x.Started())
        GTEST_SKIP() << "no X server could be started: " << x.Reason();
    velt::testing::AppEnv env;
    StoreSmtpServer("mail.example.org");
    setenv("DISPLAY", x.Display().c_str(), 1);
    struct Part {
        const char *name;
        const char *title;
    };
    const Part parts[] = {{"E2FG", "E-mail to fax - "}, {"other", "Other - "},   {"arch", "Mail archive - "},
                          {"cover", "Cover pages - "},  {"pbcn", "Public contacts - "}, {"ocr", "OCR - "}};
    std::vector<std::unique_ptr<velt::testing::Zqmta>> sheets;
    for (const Part &p : parts) {
        sheets.push_back(std::make_unique<velt::testing::Zqmta>(std::vector<std::string>{std::string("-setup:") + p.name}));
        EXPECT_TRUE(velt::testing::WaitFor([&] { return FindWindowInAnyProcess(p.title, "#32770", nullptr) != FALSE; }))
            << p.name;
        // The sheet is a window of the X server with its title.
        std::string title = std::string(p.title) + "Quorvel MTA configuration";
        EXPECT_EQ(RunPumping({"xdotool", "search", "--sync", "--name", "^" + title + "$"}), 0) << title;
    }
    velt::testing::Zqmta close({"-setup:close"});
    EXPECT_EQ(close.Wait(), 0);
    for (auto &sheet : sheets)
        EXPECT_EQ(sheet->Wait(), 0);
    unsetenv("DISPLAY");
}

const char kResources[] =
    "dialog 600 200 120 \"Folders\"\n"
    "control 600 ownerlist 1220 10 10 120 80 \"\"\n"
    "control 600 edit 1221 140 10 50 12 \"\"\n"
    "dialog 601 200 120 \"Second\"\n"
    "control 601 check 12 10 10 80 10 \"On\"\n";

class FolderPage : public CPropertyPage {
public:
    FolderPage() : CPropertyPage(600) {}
    void DoDataExchange(CDataExchange *dx) override { DDX_Control(dx, 1220, list); }
    BOOL OnInitDialog() override
    {
        CPropertyPage::OnInitDialog();
        list.AddEntry(nullptr);
        return TRUE;
    }
    BOOL OnKillActive() override
    {
        ++leaveAsked;
        return allowLeave;
    }
    CDynListBox list;
    int leaveAsked = 0;
    BOOL allowLeave = FALSE;
};

class RealInput : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        if (!x.Started())
            GTEST_SKIP() << "no X server could be started: " << x.Reason();
        UseResources(kResources);
        setenv("DISPLAY", x.Display().c_str(), 1);
        ASSERT_TRUE(UiStartFltk());
        UiSetMessageBoxService(boxes);
    }
    void TearDown() override
    {
        UiStopFltk();
        unsetenv("DISPLAY");
        UiFixture::TearDown();
    }
    // Click - a click at a point of the sheet's window.
    int Click(LONG x, LONG y)
    {
        return RunPumping({"xdotool", "mousemove", "--window", std::to_string(UiNativeWindow(sheet)),
                           std::to_string(x), std::to_string(y), "click", "1"});
    }

    XServer x;
    FolderPage folders;
    CPropertyPage second{601};
    CPropertySheet sheet{0};
};

TEST_F(RealInput, TypingIntoAListLineAddsTheEntryAndARefusedTabChangeKeepsThePage)
{
    sheet.AddPage(&folders);
    sheet.AddPage(&second);
    ASSERT_TRUE(sheet.Create());
    // Saving a picture waits for the window to be shown; it must hold the
    // drawn controls, not one colour (which compresses to almost nothing).
    std::string png = (env_.root() / "sheet.png").string();
    ASSERT_TRUE(UiSaveSnapshot(sheet, png));
    EXPECT_GT(std::filesystem::file_size(png), 2000u);
    ASSERT_EQ(RunPumping({"xdotool", "windowfocus", "--sync", std::to_string(UiNativeWindow(sheet))}), 0);

    // A click on the insertion line, which is selected, opens its editor.
    RECT page = folders.GetWindowRect(), line;
    folders.list.GetItemRect(0, line);
    ASSERT_EQ(Click(page.left + line.left + 10, page.top + line.top + 5), 0);
    ASSERT_TRUE(PumpUntil([&] { return folders.list.IsEditing(); }));
    ASSERT_EQ(RunPumping({"xdotool", "type", "--delay", "10", "fax.example.org"}), 0);
    ASSERT_EQ(RunPumping({"xdotool", "key", "Return"}), 0);

    ASSERT_TRUE(PumpUntil([&] { return !folders.list.IsEditing(); }));
    EXPECT_EQ(folders.list.EntryCount(), 1);
    EXPECT_EQ(folders.list.Entry(0), "fax.example.org");
    EXPECT_TRUE(folders.list.IsChanged());
    EXPECT_EQ(folders.list.GetItemText(1), "");

    // The second tab: the page refuses to be left and stays shown.
    LONG tabX = CPropertySheet::kMargin + 110 + 40, tabY = CPropertySheet::kMargin + 8;
    ASSERT_EQ(Click(tabX, tabY), 0);
    ASSERT_TRUE(PumpUntil([&] { return folders.leaveAsked == 1; }));
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.GetTabControl()->GetCurSel(), 0);
    EXPECT_FALSE(second.IsInitialised());
    folders.allowLeave = TRUE;
    // The helpers' wait keeps the windows' loop turning (a posted task runs).
    bool ran = false;
    UiPostTask([&] { ran = true; });
    velthlps::hlp_c::waitwithmessages(10);
    EXPECT_TRUE(ran);
    ASSERT_EQ(Click(tabX, tabY), 0);
    ASSERT_TRUE(PumpUntil([&] { return sheet.GetActiveIndex() == 1; }));
    EXPECT_TRUE(second.IsWindowVisible());
    sheet.DestroyWindow();
}

// The folder chooser in a real window: it comes up with its title and
// Escape closes it without a folder.
TEST_F(RealInput, TheFolderChooserShowsAndEscapeCancelsIt)
{
    // The key is pressed while the chooser's own loop turns.
    std::vector<std::string> args = {"xdotool", "search", "--sync", "--name", "^Pick the texts$",
                                     "windowfocus", "--sync", "%1", "key", "Escape"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t typing = -1;
    ASSERT_EQ(posix_spawnp(&typing, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
    std::optional<std::string> chosen = UiBrowseForFolder(nullptr, "Pick the texts", env_.root().string());
    // xdotool ends only once it found the chooser by its title (its exit
    // status is no measure: the key's release goes to a window already gone).
    int status = 0;
    ASSERT_TRUE(PumpUntil([&] { return waitpid(typing, &status, WNOHANG) == typing; }));
    EXPECT_FALSE(chosen.has_value()) << *chosen;
}

}  // namespace
