// Tests of the status interface and window with real threads.
#include "service/status_interface.h"

#include "platform/files/replace_file.h"
#include "platform/kernel/wait.h"
#include "platform/testing/temp_env.h"
#include "platform/window/window_directory.h"

#include "service/tests/app_fixture.h"
#include "service/tests/string_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

const std::map<UINT, std::string> kStrings = {
    {999, "Item\nValue"}, {1002, "Service"}, {1000, "Incoming"}, {1006, "Outgoing"},
    {1024, "%d job(s)"}, {2055, "Starting"}, {2056, "Stopping"}, {1008, "Service (AD)"},
};

StringLoader Loader() { return velt::testing::TableLoader(kStrings); }

}  // namespace

TEST(StatusThreads, WorkersWritingRowsNeverBlockTheWindowClosing)
{
    velt::testing::TempEnv env;
    SetStatusStrings(Loader());
    std::atomic<int> closes{0};
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> stopWorkers{false};

    std::thread windowThread([&] {
        std::shared_ptr<CLintrelDlg> dlg;
        dlg = std::make_shared<CLintrelDlg>(Loader(), [&] {
            // What the shutdown routine does on the window's thread: rows,
            // the status lock, ending the window.
            ++closes;
            CStatusInterface().SetMtaStatus(2056);
            CStatusInterface().SaveStatusFile();
            SetStatusWindow(nullptr);
            dlg->EndDialog(1);
        });
        ASSERT_TRUE(dlg->Create(false));
        SetStatusWindow(dlg);
        hwnd = dlg->Handle();
        EXPECT_EQ(dlg->RunModalLoop(), 1);
        EXPECT_FALSE(dlg->IsWindow());
    });
    constexpr int kWorkers = 4;
    std::atomic<unsigned> passes[kWorkers] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back([&, t] {
            CStatusInterface status;
            for (unsigned i = 0; !stopWorkers; ++i) {
                status.SetQueueCount(i, t % 2);
                status.SetMtaStatus(2055);
                status.SetRowText(kRowDownloadStatus, std::to_string(i).c_str());
                status.SaveStatusFile();
                status.MarkStatusChanged();
                ++passes[t];
            }
        });
    while (!hwnd.load())
        Sleep(1);
    // Every worker writes its rows a few times into the shown window before
    // the close comes, however long a loaded machine keeps them from running.
    unsigned before[kWorkers];
    for (int t = 0; t < kWorkers; ++t)
        before[t] = passes[t];
    EXPECT_TRUE(velt::testing::WaitFor([&] {
        for (int t = 0; t < kWorkers; ++t)
            if (passes[t] < before[t] + 10)
                return false;
        return true;
    }));
    EXPECT_TRUE(FindWindowInAnyProcess("Quorvel for Networks/SMTP MTA", nullptr, nullptr));
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);  // a second close does nothing
    windowThread.join();
    stopWorkers = true;
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(closes.load(), 1);
    EXPECT_FALSE(FindWindowInAnyProcess("Quorvel for Networks/SMTP MTA", nullptr, nullptr));

    // Without a window every write is skipped, and saving reports failure.
    CStatusInterface status;
    status.SetMtaStatus(2055);
    EXPECT_FALSE(status.SaveStatusFile());
    EXPECT_FALSE(status.MarkStatusChanged());
    std::string text;
    ASSERT_TRUE(velt::platform::ReadWholeFile((env.program() / "mtastat.txt").string(), text));
    EXPECT_EQ(text.rfind("Item|Value\r\n", 0), 0u);
    size_t lines = 0;
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 15u);  // header and 14 rows: always a whole file
    SetStatusStrings(nullptr);
}
