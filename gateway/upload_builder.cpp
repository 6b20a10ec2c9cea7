// upload_builder.cpp - CUploadThread: the builder thread of a job run, which
// builds the queued mail files while the upload thread sends the ones built
// before (see upload_thread.h).
//
// The builder takes the listed jobs in name order (BuildNextJob). Each file
// is written under a name the sender does not take and renamed to its
// "<key>.queued" name once it is whole, with its record added to queue_ in
// the same step (WriteQueuedFile), so the sender never sends a file in the
// making and every result it reports finds its record. The sender waits
// for the builder only when it has nothing left to send: before the first
// file (WaitForQueue) and when every listed file is done (WaitForBuilds,
// the sender's idle work). A stop request ends the building after the job
// in progress; the jobs not built stay for a later pass.
#include "gateway/upload_thread.h"

#include "service/service_log.h"
#include "service/utilities_interface.h"

#include <exception>
#include <system_error>

void CUploadThread::StartBuilder()
{
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        built_ = builtSeen_ = 0;
        building_ = true;
        cancelBuild_ = false;
    }
    try {
        builder_ = std::thread(&CUploadThread::BuildAll, this);
    } catch (const std::system_error &e) {
        // No thread: the jobs are built here, before the send.
        ServiceLogWarning("UploadThread: no builder thread (%s); building before sending", e.what());
        BuildAll();
    }
}

/*
 * BuildAll - the builder thread: every listed job, until none is left, a
 * stop is requested or the run cancels the building. An error ends the
 * building of this run (logged); the jobs not built stay for a later pass.
 */
void CUploadThread::BuildAll()
{
    try {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(queueLock_);
                if (cancelBuild_)
                    break;
            }
            if (!BuildNextJob())
                break;
        }
    } catch (const std::exception &e) {
        ServiceLogError("UploadThread: building stopped by an error: %s", e.what());
    } catch (...) {
        ServiceLogError("UploadThread: building stopped by an unknown error");
    }
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        building_ = false;
    }
    queueChanged_.notify_all();
}

/*
 * WaitForBuilds - the sender's idle work once every file it listed is done:
 * waits until the builder made another file or ended. True when a file was
 * made since the last return (the sender lists the folder again), false
 * when the builder ended and every file it made was there to be listed.
 */
bool CUploadThread::WaitForBuilds()
{
    std::unique_lock<std::mutex> hold(queueLock_);
    queueChanged_.wait(hold, [&] { return built_ != builtSeen_ || !building_; });
    bool more = built_ != builtSeen_;
    builtSeen_ = built_;
    return more;
}

// WaitForQueue - until a built file waits for its result or the builder
// ended; true when a file waits.
bool CUploadThread::WaitForQueue()
{
    std::unique_lock<std::mutex> hold(queueLock_);
    queueChanged_.wait(hold, [&] { return !queue_.empty() || !building_; });
    return !queue_.empty();
}

/*
 * EndBuilder - wait for the builder thread to end: after the job in
 * progress, or, with buildTheRest, after every listed job was built.
 */
void CUploadThread::EndBuilder(bool buildTheRest)
{
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (!buildTheRest)
            cancelBuild_ = true;
    }
    if (builder_.joinable())
        builder_.join();
}

// WriteSmtpLog - one "smtpin" line; the two threads of a run take turns.
void CUploadThread::WriteSmtpLog(const std::u16string &sender, const std::u16string &recipients,
                                 const std::u16string &subject, const char16_t *status)
{
    std::lock_guard<std::mutex> hold(smtpLogLock_);
    utilities_->WriteSmtpLog(0, sender.c_str(), recipients.c_str(), subject.c_str(), status);
}
