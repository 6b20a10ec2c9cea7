// job_discarder.cpp - CJobDiscarder (contracts in job_discarder.h).
#include "gateway/job_discarder.h"

#include "platform/core/lasterror.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "service/service_log.h"

#include <exception>

CJobDiscarder::~CJobDiscarder()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

namespace {

// DiscardBatch - one batch; false (logged) when a job could not go.
bool DiscardBatch(const std::vector<std::string> &batch)
{
    std::vector<const char *> paths;
    paths.reserve(batch.size());
    for (const std::string &path : batch)
        paths.push_back(path.c_str());
    if (DiscardFaxFrmtFiles(paths.data(), DWORD(paths.size())))
        return true;
    ServiceLogError("UploadThread: cannot discard every sent job, err[%d]; they will be sent again",
                    int(GetLastError()));
    return false;
}

}  // namespace

/*
 * Discard - a thread that cannot be started leaves the batch to this one.
 */
void CJobDiscarder::Discard(std::vector<std::string> jobs)
{
    if (jobs.empty())
        return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&CJobDiscarder::Run, this);
            } catch (const std::exception &) {
                failed_ = !DiscardBatch(jobs) || failed_;
                return;
            }
        }
        batches_.push_back(std::move(jobs));
    }
    changed_.notify_all();
}

bool CJobDiscarder::Wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return batches_.empty() && !busy_; });
    bool ok = !failed_;
    failed_ = false;
    return ok;
}

/*
 * Run - the discarding thread: one batch at a time, until the object goes;
 * the batches left then are still discarded.
 */
void CJobDiscarder::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !batches_.empty(); });
        if (batches_.empty())
            return;
        std::vector<std::string> batch = std::move(batches_.front());
        batches_.pop_front();
        busy_ = true;
        hold.unlock();
        bool ok = DiscardBatch(batch);
        hold.lock();
        busy_ = false;
        failed_ = failed_ || !ok;
        changed_.notify_all();
    }
}
