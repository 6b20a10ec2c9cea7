// lintrel_app_workers.cpp - creating, starting and closing the worker threads
// (the two halves of a restart; see lintrel_app.h).
#include "service/lintrel_app.h"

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
