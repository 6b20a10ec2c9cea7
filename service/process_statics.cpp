// process_statics.cpp - the process's named mutexes, setup message,
// utilities and status log around the application object.
#include "service/process_statics.h"

#include "platform/core/lasterror.h"
#include "platform/kernel/event.h"
#include "platform/kernel/wait.h"
#include "platform/mutex/named_mutex.h"
#include "platform/window/window.h"
#include "service/service_log.h"

#include <atomic>

namespace {

std::atomic<CProcessStatics *> g_statics{nullptr};

// The configuration parts' mutexes, in the order they are built.
const char *const kPartMutexes[] = {"Quorvel_MTA_other", "Quorvel_MTA_e2fg", "Quorvel_MTA_sms",
                                    "Quorvel_MTA_arch",  "Quorvel_MTA_cover", "Quorvel_MTA_pbcn",
                                    "Quorvel_MTA_ocr"};

}  // namespace

CNamedMutexHolder::CNamedMutexHolder(const char *name) : name_(name)
{
    handle_ = CreateMutexA(nullptr, FALSE, name);
    if (!handle_)
        ServiceLogError("mutexobj: failed to create mutex[%s], err[%lu]", name,
                        static_cast<unsigned long>(GetLastError()));
}

CNamedMutexHolder::~CNamedMutexHolder()
{
    Release();
    if (handle_)
        CloseHandle(handle_);
}

bool CNamedMutexHolder::IsOwnedElsewhere()
{
    if (!handle_)
        return false;
    if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT)
        return true;
    owned_ = true;
    return false;
}

void CNamedMutexHolder::Release()
{
    if (released_ || !handle_)
        return;
    released_ = true;
    if (owned_)
        ReleaseMutex(handle_);
}

CProcessStatics::ServiceLogCloser::~ServiceLogCloser() { CloseServiceLog(); }

CProcessStatics::CProcessStatics(AppComponentFactory &factory) : instance_(kInstanceMutex)
{
    app_ = std::make_unique<CLintrelApp>(factory);
    for (const char *name : kPartMutexes)
        parts_.push_back(std::make_unique<CNamedMutexHolder>(name));
    setupMessage_ = RegisterWindowMessageA(kSetupMessage);
    utilities_ = factory.makeUtilities ? factory.makeUtilities() : nullptr;
    if (!utilities_)
        utilities_ = DefaultAppComponents().makeUtilities();
    statusLog_ = std::make_unique<CStatusInterface>();
    g_statics = this;
}

CProcessStatics::~CProcessStatics()
{
    g_statics = nullptr;
    statusLog_.reset();
    utilities_.reset();
    while (!parts_.empty())
        parts_.pop_back();
    app_.reset();
}

int CProcessStatics::Run(const std::string &commandLine)
{
    app_->SetCommandLine(commandLine);
    app_->InitInstance();
    return app_->ExitInstance();
}

CNamedMutexHolder *CProcessStatics::PartMutex(const char *part)
{
    std::string wanted = std::string("Quorvel_MTA_") + (part ? part : "");
    for (auto &m : parts_)
        if (m->Name() == wanted)
            return m.get();
    return nullptr;
}

void CProcessStatics::ReleasePartMutexes()
{
    for (auto &m : parts_)
        m->Release();
}

CProcessStatics *GetProcessStatics() { return g_statics.load(); }

IUtilities *GetUtilities()
{
    CProcessStatics *statics = GetProcessStatics();
    return statics ? statics->Utilities() : nullptr;
}
