// lintrel_app_workers.cpp - creating, starting and closing the worker threads
// (the two halves of a restart) and the shared database session they use
// (see lintrel_app.h).
#include "service/lintrel_app.h"

#include "platform/com/comerror.h"
#include "service/service_log.h"

#include <cstdlib>

BOOL CLintrelApp::CreateWorker(CThinThread *thread, bool &created)
{
    if (created)
        return TRUE;
    created = thread->Create(0, nullptr, -1) != FALSE;
    return created;
}

/*
 * CLintrelApp::StartWorkerThreads - download, upload and SMS thread:
 * created when needed, then resumed with their intervals. The shared
 * database session exists before the SMS thread runs.
 */
BOOL CLintrelApp::StartWorkerThreads()
{
    std::lock_guard<std::mutex> guard(workersLock_);
    if (shuttingDown_)
        return FALSE;
    AcquireDbSession();
    if (!CreateWorker(m_downloadThread.get(), downloadCreated_) ||
        !CreateWorker(m_uploadThread.get(), uploadCreated_) || !CreateWorker(m_smsThread.get(), smsCreated_))
        return FALSE;
    m_downloadThread->interval = 5000;
    m_uploadThread->interval = 10000;
    m_smsThread->interval = 10000;
    m_downloadThread->Resume();
    m_uploadThread->Resume();
    m_smsThread->Resume();
    return TRUE;
}

BOOL CLintrelApp::CleanupWorkerThreads()
{
    {
        std::lock_guard<std::mutex> guard(workersLock_);
        m_downloadThread->Close();
        m_uploadThread->Close();
        m_smsThread->Close();
        downloadCreated_ = uploadCreated_ = smsCreated_ = false;
    }
    ReleaseDbSession();
    return TRUE;
}

std::shared_ptr<CDbSession> CLintrelApp::AcquireDbSession()
{
    std::lock_guard<std::mutex> guard(appLock_);
    if (dbSession_)
        return dbSession_;
    ServiceLogInfo("Allocating configuration.");
    try {
        dbSession_ = std::make_shared<CDbSession>();
    } catch (const std::bad_alloc &) {
        ServiceLogError("Out of heap memory while allocating configuration. (fatal)");
        m_status.Log("Fatal error: Could not allocate configuration. Exiting.");
        std::_Exit(69);
    } catch (const ComError &e) {
        // The session stays absent; its users test for that.
        ServiceLogError("Could not open the server database [0x%X, %s].", static_cast<unsigned>(e.Error()),
                        e.DescriptionA().c_str());
        return nullptr;
    }
    ServiceLogInfo("Configuration allocated.");
    ServiceLogInfo("Configuration initialized.");
    return dbSession_;
}

void CLintrelApp::ReleaseDbSession()
{
    std::shared_ptr<CDbSession> session;
    {
        std::lock_guard<std::mutex> guard(appLock_);
        session = std::move(dbSession_);
    }
    if (session) {
        ServiceLogInfo("Freeing configuration.");
        session.reset();  // closed here unless a user still holds it
    }
    ServiceLogInfo("Configuration freed.");
}

std::shared_ptr<CDbSession> CLintrelApp::CurrentDbSession()
{
    std::lock_guard<std::mutex> guard(appLock_);
    return dbSession_;
}
