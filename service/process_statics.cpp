// process_statics.cpp - the process's named mutexes, setup message,
// utilities and status log around the application object.
#include "service/process_statics.h"

#include "platform/window/window.h"
#include "service/service_log.h"

#include <atomic>

namespace {

// Set by the constructor only after every member is built, and cleared first in the destructor, so
// GetProcessStatics and GetUtilities from any thread see either a complete object or null.
std::atomic<CProcessStatics *> g_statics{nullptr};

// The configuration parts' mutexes, in the order they are built.
const char *const kPartMutexes[] = {"Quorvel_MTA_other", "Quorvel_MTA_e2fg", "Quorvel_MTA_sms",
                                    "Quorvel_MTA_arch",  "Quorvel_MTA_cover", "Quorvel_MTA_pbcn",
                                    "Quorvel_MTA_ocr"};

}  // namespace

CProcessStatics::ServiceLogCloser::~ServiceLogCloser() { CloseServiceLog(); }

// The single-instance mutex is created but not taken here (false), and so is its holder.
CProcessStatics::CProcessStatics(AppComponentFactory &factory)
    : instance_(kInstanceMutex, nullptr, false), instanceLock_(instance_, false)
{
    app_ = std::make_unique<CLintrelApp>(factory);
    // Each part gets its named mutex and a holder over it, not taken, kept together in one pair,
    // in the order of kPartMutexes; the destructor pops them from the back, so they go in the
    // reverse order.
    for (const char *name : kPartMutexes) {
        PartMutexPair pair;
        pair.name = name;
        pair.mutex = std::make_unique<velthlps::mutexobj>(name, nullptr, false);
        pair.lock = std::make_unique<velthlps::mutexlock_c>(*pair.mutex, false);
        parts_.push_back(std::move(pair));
    }
    setupMessage_ = RegisterWindowMessageA(kSetupMessage);
    // A factory without makeUtilities, or whose maker gives null, falls back to the default
    // components' utilities, so Utilities() is not null once construction ends.
    utilities_ = factory.makeUtilities ? factory.makeUtilities() : nullptr;
    if (!utilities_)
        utilities_ = DefaultAppComponents().makeUtilities();
    statusLog_ = std::make_unique<CStatusInterface>();
    g_statics = this;
}

CProcessStatics::~CProcessStatics()
{
    // Cleared before any member is torn down, so a GetUtilities call made meanwhile gets null
    // instead of utilities that are being destroyed.
    g_statics = nullptr;
    statusLog_.reset();
    utilities_.reset();
    while (!parts_.empty()) {
        parts_.back().lock.reset();  // the holder is released before its mutex is closed
        parts_.pop_back();
    }
    // The application goes after the part mutexes; the service log closer, the instance holder and
    // the instance mutex follow implicitly, in reverse declaration order.
    app_.reset();
}

int CProcessStatics::Run(const std::string &commandLine)
{
    app_->SetCommandLine(commandLine);
    app_->InitInstance();
    return app_->ExitInstance();
}

velthlps::mutexlock_c *CProcessStatics::PartMutex(const char *part)
{
    // For example "sms" looks for "Quorvel_MTA_sms"; a null part looks for "Quorvel_MTA_", which
    // matches no entry, so the result is null.
    std::string wanted = std::string("Quorvel_MTA_") + (part ? part : "");
    for (auto &m : parts_)
        if (m.name == wanted)
            return m.lock.get();
    return nullptr;
}

void CProcessStatics::ReleasePartMutexes()
{
    for (auto &m : parts_)
        m.lock->release();
}

CProcessStatics *GetProcessStatics() { return g_statics.load(); }

IUtilities *GetUtilities()
{
    CProcessStatics *statics = GetProcessStatics();
    return statics ? statics->Utilities() : nullptr;
}
