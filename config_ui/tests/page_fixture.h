// page_fixture.h - what the tests of the configuration pages share: the
// private machine with the server database (ConfigTest), the resource
// library, the headless backend, scripted message boxes, and a real
// configuration object that records for which server it was loaded and
// saved.
#pragma once

#include "config_ui/sheet_config.h"
#include "platform/module/module.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_backend.h"
#include "service/config/mta_config.h"
#include "service/config/tests/config_fixture.h"
#include "service/service_log.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace velt::testing {

// RecordingConfig - the configuration on this machine's database, keeping
// the server each load and save was asked for; `loads` / `saves` false
// make every load / save fail, and the saves after the first `goodSaves`
// fail as well.
class RecordingConfig : public CMtaConfig {
public:
    BOOL Load(const char *server) override
    {
        loadedFor.push_back(server ? server : "(local)");
        return loads && CMtaConfig::Load(nullptr);
    }
    BOOL Save(const char *server) override
    {
        savedFor.push_back(server ? server : "(local)");
        return saves && savedFor.size() <= goodSaves && CMtaConfig::Save(nullptr);
    }
    bool loads = true, saves = true;
    size_t goodSaves = SIZE_MAX;
    std::vector<std::string> loadedFor, savedFor;
};

class PageTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        resources_ = LoadLibraryExA((std::string(VELT_BUILD_DIR) + "/zqmtares.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources_, nullptr);
        UiSetResourceModule(resources_);
        UiSetBackend(std::make_unique<CHeadlessBackend>());
        boxes_ = std::make_shared<CScriptedMessageBoxes>();
        UiSetMessageBoxService(boxes_);
        ASSERT_EQ(config_.Init(), S_OK);
    }
    void TearDown() override
    {
        CloseServiceLog();
        config_.Uninit();
        UiSetMessageBoxService(nullptr);
        UiSetBackend(nullptr);
        UiSetResourceModule(nullptr);
        FreeLibrary(resources_);
    }
    SheetConfigServices Services()
    {
        SheetConfigServices s;
        s.loadConfig = [](const char *, bool &pop3) {
            pop3 = false;
            return true;
        };
        s.config = [this] { return static_cast<CMtaConfig *>(&config_); };
        return s;
    }
    // GetDword - the DWORD `name` under HKEY_LOCAL_MACHINE\`path`, or 99
    // when the key or the value is missing.
    static DWORD GetDword(const char *path, const char *name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0)
            return 99;
        DWORD value = 99, size = sizeof value;
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
        RegCloseKey(key);
        return value;
    }
    // ServiceLog - the service log's lines so far (OpenServiceLog first).
    std::string ServiceLog() const
    {
        std::ifstream in(env_.program() / "logs" / "zqmta.csv", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // UseTestEmailFolders - the folders back on this test's own after a test
    // server pointed them at its own, with what the test e-mail is built
    // from: its template and the resource library.
    void UseTestEmailFolders()
    {
        namespace fs = std::filesystem;
        setenv("VELT_PROGRAM_DIR", env_.program().c_str(), 1);
        setenv("VELT_MACHINE_ROOT", env_.machine().c_str(), 1);
        fs::create_directories(env_.program() / "temp");
        fs::create_directories(env_.program() / "templates");
        fs::copy_file(fs::path(VELT_SOURCE_DIR) / "templates/testemail.fbt",
                      env_.program() / "templates/testemail.fbt", fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(VELT_BUILD_DIR) / "zqmtares.dll", env_.program() / "zqmtares.dll",
                      fs::copy_options::overwrite_existing);
    }
    // AddressTestEmail - the gateway page set to send its test e-mail to
    // ops@example.com through the SMTP server on loopback `port`.
    static void AddressTestEmail(CPageConfigE2FG &page, int port)
    {
        page.SetDlgItemText(CPageConfigE2FG::kServer, "127.0.0.1");
        page.SetDlgItemInt(CPageConfigE2FG::kPort, static_cast<UINT>(port));
        page.SetDlgItemText(CPageConfigE2FG::kRecipient, "ops@example.com");
    }
    // Reloaded - what a fresh configuration object reads back.
    template <class F>
    static void Reloaded(F check)
    {
        CMtaConfig fresh;
        ASSERT_EQ(fresh.Init(), S_OK);
        ASSERT_TRUE(fresh.Load(nullptr));
        check(fresh);
        fresh.Uninit();
    }

    HMODULE resources_ = nullptr;
    std::shared_ptr<CScriptedMessageBoxes> boxes_;
    RecordingConfig config_;
};

}  // namespace velt::testing
