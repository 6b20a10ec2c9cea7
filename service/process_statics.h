// process_statics.h - the objects of the process around the application.
//
// CProcessStatics builds, in this order, and destroys in the reverse order:
// the single-instance mutex "Quorvel_Networks_SMTP_MTA" (created, not taken),
// the service log's handle, the application object, the seven mutexes of the
// configuration parts (created, not taken), the registered setup message
// "Lintrel_msg_setupwindows", the process's gateway utilities (GetUtilities)
// and the status log. main() makes one and runs the application through it;
// tests make their own.
//
// A named mutex counts as held elsewhere when a wait of 0 ms on it times
// out; when it was free, that same test takes it, and the process keeps it
// until it releases it or ends (how the first instance comes to hold the
// single-instance mutex).
#pragma once

#include "helpers/mutexobj.h"
#include "service/app_components.h"
#include "service/lintrel_app.h"

#include <memory>
#include <string>
#include <vector>

class CProcessStatics {
public:
    static constexpr const char *kInstanceMutex = "Quorvel_Networks_SMTP_MTA";
    static constexpr const char *kSetupMessage = "Lintrel_msg_setupwindows";

    explicit CProcessStatics(AppComponentFactory &factory = AppComponents());
    ~CProcessStatics();
    CProcessStatics(const CProcessStatics &) = delete;
    CProcessStatics &operator=(const CProcessStatics &) = delete;

    // Run - the application's start-up with this command line, then its
    // exit processing; the process's exit status.
    int Run(const std::string &commandLine);

    CLintrelApp &App() { return *app_; }
    velthlps::mutexlock_c &InstanceMutex() { return instanceLock_; }
    // PartMutex - the holder of the mutex "Quorvel_MTA_<part>" (null for
    // another name).
    velthlps::mutexlock_c *PartMutex(const char *part);
    // ReleasePartMutexes - release all seven.
    void ReleasePartMutexes();
    UINT SetupMessage() const { return setupMessage_; }
    IUtilities *Utilities() { return utilities_.get(); }

private:
    struct PartMutexPair {
        std::string name;
        std::unique_ptr<velthlps::mutexobj> mutex;
        std::unique_ptr<velthlps::mutexlock_c> lock;
    };

    velthlps::mutexobj instance_;
    velthlps::mutexlock_c instanceLock_;
    struct ServiceLogCloser {
        ~ServiceLogCloser();
    } serviceLog_;
    std::unique_ptr<CLintrelApp> app_;
    std::vector<PartMutexPair> parts_;
    UINT setupMessage_ = 0;
    std::unique_ptr<IUtilities> utilities_;
    std::unique_ptr<CStatusInterface> statusLog_;
};

// GetProcessStatics - the process's statics (null when none exist).
CProcessStatics *GetProcessStatics();

// GetUtilities - the process's gateway utilities (null without statics).
IUtilities *GetUtilities();
