// Tests of the GSM library loader: finding the library, its exports, and
// which calls reach the library in which state.
#include "platform/core/lasterror.h"
#include "platform/files/text_convert.h"
#include "platform/testing/temp_env.h"
#include "sms/gsm_lib_interface.h"
#include "sms/tests/gsm_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using GSMServicesLibInterface::libinterface;
using velt::platform::Utf16FromUtf8;

namespace {

const char kEnabled[] = "<zqsmscomms enabled=\"1\"><service name=\"Sim\"/></zqsmscomms>";

TEST(GsmLibInterface, LoadOutcomesAndTheirStatusTexts)
{
    struct Case {
        const char *name;
        std::string file;      // "" loads the default name from the program folder
        bool placeDefault;     // copy the simulator beside the program first
        bool writeGarbage;     // put a non-library under the default name
        int result;
        const char *status;
        DWORD error;
    };
    const Case cases[] = {
        {"default name missing", "", false, false, 0, "Error: module not found.", ERROR_MOD_NOT_FOUND},
        {"missing path", "/nonexistent/folder/" GSM_SERVICES_LIBRARY_NAME, false, false, 0,
         "Error: module not found.", ERROR_MOD_NOT_FOUND},
        {"not a library", "", false, true, 0, "Error: generic.", ERROR_BAD_EXE_FORMAT},
        {"lacks one export", smstest::PartialLibraryPath(), false, false, 0,
         "Error: failed to load module functions.", ERROR_PROC_NOT_FOUND},
        {"default name beside the program", "", true, false, 1, "success.", 0},
        {"full path", smstest::SimulatorPath(), false, false, 1, "success.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        velt::testing::TempEnv env;
        if (c.placeDefault)
            std::filesystem::copy_file(smstest::SimulatorPath(), env.program() / GSM_SERVICES_LIBRARY_NAME);
        if (c.writeGarbage)
            std::ofstream(env.program() / GSM_SERVICES_LIBRARY_NAME) << "not a shared object\n";
        libinterface gsm;
        std::u16string path = Utf16FromUtf8(c.file);
        EXPECT_EQ(gsm.Load(c.file.empty() ? nullptr : path.c_str()), c.result);
        EXPECT_EQ(gsm.GetStatusText(), c.status);
        EXPECT_EQ(gsm.GetErrorCode(), c.error);
        EXPECT_EQ(gsm.IsLoaded(), c.result == 1);
        EXPECT_FALSE(gsm.IsInitialized());
        if (c.error == ERROR_MOD_NOT_FOUND) {
            // The system's own words are kept for the log.
            EXPECT_NE(gsm.GetSystemText().find("cannot open shared object file"), std::string::npos)
                << gsm.GetSystemText();
        }
        gsm.Unload();
        EXPECT_FALSE(gsm.IsLoaded());
    }
}

TEST(GsmLibInterface, LoadRefusesWhileLoadedAndUnloadResets)
{
    velt::testing::TempEnv env;
    libinterface gsm;
    std::u16string path = Utf16FromUtf8(smstest::SimulatorPath());
    ASSERT_EQ(gsm.Load(path.c_str()), 1);
    EXPECT_EQ(gsm.Load(path.c_str()), 0);
    EXPECT_EQ(gsm.GetStatusText(), "success.");  // the refusal changes nothing
    gsm.Unload();
    EXPECT_EQ(gsm.GetStatusText(), "");
    EXPECT_EQ(gsm.Load(path.c_str()), 1);
    gsm.Unload();
}

// The calls in each state: a guard value, or the library's own answer.
// The simulator answers SendSMS of a record of another version with 87,
// ExecuteCommand with 0 and Update with 125 (running, configuration
// unchanged) or 124 (not running while the configuration enables it).
TEST(GsmLibInterface, GuardTablePerState)
{
    velt::testing::TempEnv env;
    smstest::WriteSimConfig(env.program(), kEnabled);
    std::u16string path = Utf16FromUtf8(smstest::SimulatorPath());
    smstest::Recorder recorder;

    enum State { NotLoaded, Loaded, Initialised, Ended, Unloaded };
    struct Row {
        State state;
        uint32_t send, update, command;
        bool loaded, initialised;
    };
    const Row rows[] = {
        {NotLoaded, 6, 6, 1, false, false},
        {Loaded, 6, 124, 0, true, false},
        {Initialised, 87, 125, 0, true, true},
        {Ended, 6, 124, 0, true, false},
        {Unloaded, 6, 6, 1, false, false},
    };
    libinterface gsm;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.state);
        GsmConfig *config = nullptr;
        switch (row.state) {
        case NotLoaded:
            break;
        case Loaded:
            ASSERT_EQ(gsm.Load(path.c_str()), 1);
            break;
        case Initialised:
            ASSERT_EQ(gsm.InitGSMSrvInterface(&recorder, smstest::Recorder::Callback, &config), GSM_OK);
            ASSERT_NE(config, nullptr);
            // Initialised: a second init is refused by the guard.
            EXPECT_EQ(gsm.InitGSMSrvInterface(&recorder, smstest::Recorder::Callback, &config), 1u);
            break;
        case Ended:
            gsm.Unint();
            break;
        case Unloaded:
            gsm.Unload();
            break;
        }
        SmsSendRecord wrongVersion{};
        wrongVersion.version = GSM_SERVICES_API_VERSION + 1;
        uint32_t value = 0;
        EXPECT_EQ(gsm.SendSMS(&wrongVersion), row.send);
        EXPECT_EQ(gsm.Update(&value, &recorder, smstest::Recorder::Callback, &config), row.update);
        EXPECT_EQ(gsm.ExecuteCommand(2, "2", 0), row.command);
        EXPECT_EQ(gsm.IsLoaded(), row.loaded);
        EXPECT_EQ(gsm.IsInitialized(), row.initialised);
        // The configuration editor's calls need an initialised library.
        EXPECT_EQ(gsm.LoadGSMGenericXMLConfigurations(nullptr, nullptr), 0u);
    }
    // Unint after Unload does nothing and does not crash.
    gsm.Unint();
}

// Init results other than 0 leave the library uninitialised, so a later
// start may try again; 107 and 121 still hand out a configuration.
TEST(GsmLibInterface, InitResultsAndTheInitialisedFlag)
{
    struct Case {
        const char *name;
        const char *xml;  // null: no configuration file
        uint32_t result;
        bool initialised;
        uint32_t serviceReady;
    };
    const Case cases[] = {
        {"enabled", kEnabled, GSM_OK, true, 1},
        {"disabled", "<zqsmscomms enabled=\"0\"/>", GSM_ERR_DISABLED, false, 0},
        {"no file", nullptr, GSM_ERR_DISABLED, false, 0},
        {"malformed", "<zqsmscomms enabled=\"1\"><service", GSM_ERR_MALFORMED_XML, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        velt::testing::TempEnv env;
        if (c.xml)
            smstest::WriteSimConfig(env.program(), c.xml);
        smstest::Recorder recorder;
        libinterface gsm;
        std::u16string path = Utf16FromUtf8(smstest::SimulatorPath());
        ASSERT_EQ(gsm.Load(path.c_str()), 1);
        GsmConfig *config = nullptr;
        EXPECT_EQ(gsm.InitGSMSrvInterface(&recorder, smstest::Recorder::Callback, &config), c.result);
        EXPECT_EQ(gsm.IsInitialized(), c.initialised);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->version, GSM_SERVICES_API_VERSION);
        EXPECT_EQ(config->serviceReady, c.serviceReady);
        ASSERT_NE(config->lineSummary, nullptr);
        gsm.Unint();
        gsm.Unload();
    }
}

}  // namespace
