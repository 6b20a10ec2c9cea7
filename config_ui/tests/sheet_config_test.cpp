// Tests of the configuration sheet without a display: the pages of each
// sheet, its title and the setup message.
#include "config_ui/sheet_config.h"

#include "helpers/registry_c.h"
#include "platform/module/module.h"
#include "platform/testing/temp_env.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_loop.h"
#include "service/config/mta_config.h"

#include <gtest/gtest.h>

namespace {

// LoadedConfig - a configuration whose loads and saves succeed without a
// server database: the pages of these tests open as on a working server.
class LoadedConfig : public CMtaConfig {
public:
    // Each call ignores the server name and returns TRUE without changing any member, so a page
    // that loads and then saves sees the values as constructed.
    BOOL Load(const char *) override { return TRUE; }
    BOOL Save(const char *) override { return TRUE; }
};

// SetUp loads the resource module and installs a headless backend before each test; TearDown
// clears both in reverse order.
class SheetConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // LOAD_LIBRARY_AS_DATAFILE maps the module only for its resources (dialog templates and
        // strings) and runs none of its code.
        resources_ = LoadLibraryExA((std::string(VELT_BUILD_DIR) + "/zqmtares.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
        // A fatal failure here ends SetUp, so the test body is skipped, but TearDown still runs.
        ASSERT_NE(resources_, nullptr);
        UiSetResourceModule(resources_);
        auto backend = std::make_unique<CHeadlessBackend>();
        // The raw pointer is read before the move hands ownership to the UI layer; tests read its
        // counters (raises) through it until TearDown resets the backend.
        backend_ = backend.get();
        UiSetBackend(std::move(backend));
    }
    void TearDown() override
    {
        UiSetBackend(nullptr);
        UiSetResourceModule(nullptr);
        // The backend and the resource module are cleared first, so nothing still refers to the
        // module when it is freed.
        FreeLibrary(resources_);
    }
    // The ASSERTs in this helper return only from the helper; the calling test goes on, with the
    // failure recorded.
    static void SetRegistry(const char *key, const char *name, DWORD value)
    {
        velthlps::registry_c reg;
        ASSERT_TRUE(reg.open(key, velthlps::registry_c::accessWrite, static_cast<const char *>(nullptr)));
        ASSERT_TRUE(reg.writedword(name, value));
    }
    static void SetWorkstation()
    {
        velthlps::registry_c reg;
        ASSERT_TRUE(reg.open("SYSTEM\\CurrentControlSet\\Control\\ProductOptions", velthlps::registry_c::accessWrite,
                             static_cast<const char *>(nullptr)));
        // ProductType "WinNT" makes the machine a workstation; the table shows this drops page
        // 112, e.g. sheet 0, mode 3 gives {105, 111} instead of {105, 111, 112}.
        ASSERT_TRUE(reg.writestring("ProductType", "WinNT", false));
    }
    // Services - a configuration that loads (or not) with the POP3 flag.
    static SheetConfigServices Services(bool loads, bool pop3Enabled, std::vector<std::string> *loadedFor = nullptr)
    {
        SheetConfigServices s;
        // The lambda captures loads, pop3Enabled and the loadedFor pointer by value; a null server
        // is recorded as "(local)", and pop3 is set even when the load is reported as failed.
        s.loadConfig = [=](const char *server, bool &pop3) {
            if (loadedFor)
                loadedFor->push_back(server ? server : "(local)");
            pop3 = pop3Enabled;
            return loads;
        };
        s.shellOpen = [](const std::string &) { return true; };
        s.config = [] {
            // A single function-local static, so every sheet in every test of the process shares
            // this one configuration object.
            static LoadedConfig config;
            return static_cast<CMtaConfig *>(&config);
        };
        return s;
    }
    // Collects the page template ids in tab order, which is the order the expected page lists use.
    static std::vector<UINT> Templates(const CSheetConfig &sheet)
    {
        std::vector<UINT> ids;
        for (int i = 0; i < sheet.GetPageCount(); ++i)
            ids.push_back(sheet.GetPage(i)->TemplateId());
        return ids;
    }

    velt::testing::TempEnv env_;
    HMODULE resources_ = nullptr;
    CHeadlessBackend *backend_ = nullptr;
};

TEST_F(SheetConfigTest, PagesBySheetNumberInstallModeAndWorkstation)
{
    struct Case {
        int sheet;
        DWORD installMode;  // 0: value missing
        bool workstation;
        bool configLoads;
        bool pop3Enabled;
        std::vector<UINT> pages;
    };
    const Case cases[] = {
        {0, 0, false, true, false, {105, 112}},
        {0, 0, true, true, false, {105}},
        {0, 3, false, true, false, {105, 111, 112}},
        {0, 3, true, true, false, {105, 111}},
        {0, 2, false, true, false, {105, 112}},
        // An enabled POP3 connector makes the install mode 3.
        {0, 0, false, true, true, {105, 111, 112}},
        {0, 2, true, true, true, {105, 111}},
        // ...but only when the configuration loaded.
        {0, 0, false, false, true, {105, 112}},
        {1, 3, false, true, true, {135}},
        {2, 0, false, true, false, {104, 108}},
        {3, 0, true, true, false, {109}},
        {4, 0, false, true, false, {110}},
        {5, 3, true, true, true, {136, 202, 201}},
        {6, 0, false, true, false, {}},
        {7, 3, false, true, true, {}},
    };
    for (const Case &c : cases) {
        // The final check expects 0 when a case writes no InstallMode, so each case needs a
        // machine state without the value an earlier case stored.
        velt::testing::TempEnv machine;
        // A mode of 0 leaves the value unwritten, which is not the same as storing 0.
        if (c.installMode)
            SetRegistry(CSheetConfig::kConfigKey, "InstallMode", c.installMode);
        if (c.workstation)
            SetWorkstation();
        CSheetConfig sheet(c.sheet, nullptr, Services(c.configLoads, c.pop3Enabled));
        SCOPED_TRACE("sheet " + std::to_string(c.sheet) + " mode " + std::to_string(c.installMode) +
                     (c.workstation ? " workstation" : " server") + (c.pop3Enabled ? " pop3" : ""));
        EXPECT_EQ(Templates(sheet), c.pages);
        // The gateway page points at the POP3 page only when it is the second page of sheet 0;
        // e.g. mode 3 on a server gives {105, 111, 112}, index 1, so the pointer, while mode 0
        // gives {105, 112} and nullptr.
        EXPECT_EQ(sheet.m_pageE2FG.Pop3Page(),
                  c.sheet == 0 && sheet.GetPageIndex(&sheet.m_pagePop3Connector) == 1 ? &sheet.m_pagePop3Connector
                                                                                     : nullptr);
        velthlps::registry_c reg;
        DWORD mode = 0;
        // A missing key or value counts as mode 0 in the comparison below.
        bool stored = reg.open(CSheetConfig::kConfigKey, velthlps::registry_c::accessRead,
                               static_cast<const char *>(nullptr)) &&
                      reg.readdword("InstallMode", &mode);
        // Case {0, 0, server, loads, pop3} must store 3, but {0, 0, server, fails, pop3} stores
        // nothing, so 0 is expected.
        bool madePop3 = c.sheet == 0 && c.configLoads && c.pop3Enabled;
        EXPECT_EQ(stored ? mode : 0u, madePop3 ? 3u : c.installMode);
    }
}

TEST_F(SheetConfigTest, TheTitleIsTheFirstTabsTextAndTheTabTakesTheSheetsCaption)
{
    struct Case {
        int sheet;
        const char *title;
        const char *firstTab;
    };
    const Case cases[] = {
        {0, "E-mail to fax - Quorvel MTA configuration", "SMTP gateway"},
        {2, "Mail archive - Quorvel MTA configuration", "Mail archive"},
        {4, "Public contacts - Quorvel MTA configuration", "Settings"},
        {5, "OCR - Quorvel MTA configuration", "Settings"},
    };
    for (const Case &c : cases) {
        CSheetConfig sheet(c.sheet, nullptr, Services(true, false));
        ASSERT_TRUE(sheet.Create());
        // The title is read after Create, once the first page has been set up.
        EXPECT_EQ(sheet.GetWindowText(), c.title);
        EXPECT_EQ(sheet.GetTabControl()->GetItemText(0), c.firstTab);
        EXPECT_FALSE(sheet.GetDlgItem(ID_APPLY_NOW)->IsWindowVisible());
        // The title is set up once: later pages leave it alone.
        if (sheet.GetPageCount() > 1) {
            // Selects the second tab as a user would, so that page is created and shown.
            sheet.UserSelectTab(1);
            EXPECT_EQ(sheet.GetWindowText(), c.title);
        }
    }
}

TEST_F(SheetConfigTest, RemoteServerIsPassedOnlyWhenNamed)
{
    CSheetConfig sheet(4, nullptr, Services(true, false));
    EXPECT_EQ(sheet.GetRemoteServer(), nullptr);
    sheet.SetRemoteServer("fax01");
    EXPECT_STREQ(sheet.GetRemoteServer(), "fax01");
    EXPECT_TRUE(sheet.IsRemote());
    // An empty name counts as no server: the getter gives nullptr rather than "".
    sheet.SetRemoteServer("");
    EXPECT_EQ(sheet.GetRemoteServer(), nullptr);
    EXPECT_FALSE(sheet.IsRemote());
    sheet.SetRemoteServer(nullptr);
    EXPECT_EQ(sheet.GetRemoteServer(), nullptr);
}

TEST_F(SheetConfigTest, SetupMessageRaisesOrClosesOnlyItsOwnSheet)
{
    // The same name yields the same message id in every process, which is what lets other
    // instances address these sheets.
    UINT setup = RegisterWindowMessageA(CSheetConfig::kSetupMessage);
    CSheetConfig pbcn(4, nullptr, Services(true, false));
    CSheetConfig ocr(5, nullptr, Services(true, false));
    ASSERT_TRUE(pbcn.Create());
    ASSERT_TRUE(ocr.Create());
    ocr.UserSelectTab(2);

    // Straight to the window: another sheet number is not answered.
    EXPECT_EQ(SendMessageW(pbcn.GetSafeHwnd(), setup, 5, 1), 0);
    EXPECT_FALSE(pbcn.IsEnded());
    EXPECT_EQ(SendMessageW(pbcn.GetSafeHwnd(), setup, 4, 0), 1);
    EXPECT_EQ(backend_->raises, 1);
    EXPECT_EQ(SendMessageW(pbcn.GetSafeHwnd(), setup, 4, 7), 1);  // an unknown action does nothing
    EXPECT_FALSE(pbcn.IsEnded());

    // Broadcast, as other instances send it: only the OCR sheet closes, as OK does.
    PostMessageW(HWND_BROADCAST, setup, 5, 1);
    // The broadcast is only queued; pumping delivers it to both sheets, and the pbcn sheet ignores
    // number 5.
    UiPumpPending();
    EXPECT_TRUE(ocr.IsEnded());
    EXPECT_EQ(ocr.Result(), IDOK);
    EXPECT_FALSE(pbcn.IsEnded());
    // Closing the OCR sheet counted no raise, so the count is still the one from the direct
    // message.
    EXPECT_EQ(backend_->raises, 1);
}

TEST_F(SheetConfigTest, CloseMessageAppliesTheShownPagesOnlyAsOkDoes)
{
    UINT setup = RegisterWindowMessageA(CSheetConfig::kSetupMessage);
    CSheetConfig ocr(5, nullptr, Services(true, false));
    ASSERT_TRUE(ocr.Create());
    // Pages 0 and 2 have now been shown; page 1 has not.
    ocr.UserSelectTab(2);
    // An applied page is no longer modified; one never shown stays so.
    for (int i = 0; i < ocr.GetPageCount(); ++i)
        ocr.GetPage(i)->SetModified(TRUE);
    EXPECT_EQ(SendMessageW(ocr.GetSafeHwnd(), setup, 5, 1), 1);
    EXPECT_TRUE(ocr.IsEnded());
    // These two pages were shown and applied; the inbound page, never shown, is left as it was.
    EXPECT_FALSE(ocr.m_pageOcr.IsModified());
    EXPECT_FALSE(ocr.m_pageOcrOutbound.IsModified());
    EXPECT_TRUE(ocr.m_pageOcrInbound.IsModified());
    EXPECT_FALSE(ocr.m_pageOcrInbound.IsInitialised());
}

TEST_F(SheetConfigTest, ModalSheetEndsWithOkThroughTheSetupMessage)
{
    UINT setup = RegisterWindowMessageA(CSheetConfig::kSetupMessage);
    CSheetConfig sheet(3, nullptr, Services(true, false));
    // The task runs only once the modal loop turns; its broadcast closes sheet 3 as OK, so DoModal
    // returns IDOK and the window is gone.
    UiPostTask([&] { PostMessageW(HWND_BROADCAST, setup, 3, 1); });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_FALSE(sheet.IsCreated());
}

TEST_F(SheetConfigTest, HelpOpensTheDocumentOfString111)
{
    std::string opened;
    SheetConfigServices services = Services(true, false);
    // This replaces the default opener so the target handed to the shell can be compared.
    services.shellOpen = [&](const std::string &target) {
        opened = target;
        return true;
    };
    CSheetConfig sheet(1, nullptr, services);
    ASSERT_TRUE(sheet.Create());
    sheet.PressButton(PSBTN_HELP);
    EXPECT_EQ(opened, UiLoadString(CSheetConfig::kHelpString));
    // This guards against both sides being empty, which would happen if the string failed to load.
    EXPECT_FALSE(opened.empty());
}

}  // namespace
