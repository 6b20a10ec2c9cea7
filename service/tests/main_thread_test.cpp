// Tests of the main thread's tick, driven pass by pass on the test's thread:
// what it counts and when.
#include "service/main_thread.h"

#include "service/config/mta_config.h"
#include "service/status_interface.h"
#include "platform/testing/temp_env.h"

#include "service/tests/string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

const std::map<UINT, std::string> kStrings = {
    {999, "Item\nValue"}, {1000, "Incoming"}, {1006, "Outgoing"}, {1024, "%d job(s)"}};

StringLoader Loader() { return velt::testing::TableLoader(kStrings); }

}  // namespace

TEST(MainThreadTick, TheQueuesAreCountedOnEveryFifthTickAndShownUntilTheNext)
{
    velt::testing::TempEnv env;
    const std::filesystem::path in = env.program() / "in", out = env.program() / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out / "pending");
    SetStatusStrings(Loader());
    auto window = std::make_shared<CLintrelDlg>(Loader(), nullptr);
    ASSERT_TRUE(window->Create(false));
    SetStatusWindow(window);

    CMtaConfig config;
    config.Load(nullptr);  // an empty registry: the folders beside the program
    ASSERT_EQ(std::filesystem::path(config.GetInDir()), in);
    CStatusInterface status;
    CMainThread mainThread(&config, nullptr, &status);

    /*
     * Before each tick one more job arrives in each queue (the outgoing one
     * alternately in "out" and in "out/pending"). A tick that counts shows
     * all of them; the ticks between keep showing the last count.
     */
    for (int tick = 0; tick < 12; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        const std::string job = "job" + std::to_string(tick) + ".sfm";
        std::ofstream(in / job) << "job";
        std::ofstream((tick % 2 ? out / "pending" : out) / job) << "job";
        mainThread.DoWork();

        const bool counts = tick % 5 == 0;
        const int shown = tick - tick % 5 + 1;
        EXPECT_EQ(mainThread.LastIncomingCount(), counts ? static_cast<DWORD>(tick + 1) : 0u);
        EXPECT_EQ(mainThread.LastOutgoingCount(), counts ? static_cast<DWORD>(tick + 1) : 0u);
        EXPECT_EQ(window->List().GetCell(kRowIncomingJobs), std::to_string(shown) + " job(s)");
        EXPECT_EQ(window->List().GetCell(kRowOutgoingJobs), std::to_string(shown) + " job(s)");
    }

    SetStatusWindow(nullptr);
    window->DestroyWindow();
    SetStatusStrings(nullptr);
}
