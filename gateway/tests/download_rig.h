// download_rig.h - a download thread with real collaborators (settings of
// the test's machine root, status interface, utilities, report generator)
// over the test's program folder, for the tests that run its passes. The
// sink-drop, outgoing and in folders are registered as shared folders, as
// the service registers them, so every step below them goes through the
// file layer's descriptor-held resolution.
#pragma once

#include "gateway/download_thread.h"
#include "gateway/reports.h"
#include "gateway/utilities.h"
#include "platform/core/paths.h"
#include "platform/files/shared_folders.h"
#include "platform/serverdb/veltdb.h"
#include "service/config/mta_config.h"
#include "service/status_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

// DownloadRig - Start loads the settings, makes the sink-drop, outgoing and
// in folders, registers them as shared and starts the thread (Thread:
// CDownloadThread or a test's subclass); the thread's end runs, and the
// registrations are dropped, when the rig goes.
template <class Thread = CDownloadThread>
struct DownloadRig {
    CMtaConfig config;
    CStatusInterface status;
    CUtilities utilities;
    std::unique_ptr<CReports> reports;
    std::unique_ptr<Thread> thread;
    // reportsConfigured - the report generator reads the rig's settings, so
    // its reports are made (without, it finds no configuration and makes
    // none).
    bool reportsConfigured = false;

    void Start()
    {
        velt::serverdb::RegisterServer();
        ASSERT_EQ(config.Init(), S_OK);
        ASSERT_TRUE(config.Load(nullptr));
        std::filesystem::create_directories(velt::platform::ProgramFolder() + "/out");
        for (const std::string &folder : {CDownloadThread::SinkDropFolder(), config.GetOutDir(), config.GetInDir()}) {
            std::filesystem::create_directories(folder);
            ASSERT_TRUE(velt::platform::RegisterSharedFolder(folder)) << folder;
        }
        reports = reportsConfigured ? std::make_unique<CReports>(&status, &config, &utilities)
                                    : std::make_unique<CReports>(&status);
        thread = std::make_unique<Thread>(&config, reports.get(), &utilities, &status);
        ASSERT_TRUE(thread->StartWork());
    }
    // RunPasses - the drop intake, then the conversion pass.
    void RunPasses()
    {
        thread->ProcessEML();
        thread->ProcessSinkDrop();
    }
    ~DownloadRig()
    {
        if (thread)
            thread->EndWork();
        velt::platform::ForgetSharedFolders();
    }
};
