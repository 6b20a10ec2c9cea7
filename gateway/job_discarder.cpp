// job_discarder.cpp - CJobDiscarder (contracts in job_discarder.h).
#include "gateway/job_discarder.h"

#include "platform/core/lasterror.h"
#include "platform/jobfile/fax_frmt_message.h"
#include "service/service_log.h"

#include <exception>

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

CJobDiscarder::CJobDiscarder(size_t batchBound) : bound_(batchBound ? batchBound : 1) {}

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

/*
 * Add - a thread that cannot be started leaves the job to this one.
 */
void CJobDiscarder::Add(std::string job)
{
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&CJobDiscarder::Run, this);
            } catch (const std::exception &) {
                failed_ = !DiscardBatch({job}) || failed_;
                return;
            }
        }
        changed_.wait(hold, [this] { return waiting_.size() < bound_; });
        waiting_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool CJobDiscarder::Wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return waiting_.empty() && !busy_; });
    bool ok = !failed_;
    failed_ = false;
    return ok;
}

/*
 * Run - the discarding thread: every waiting job as one batch, until the
 * object goes; the jobs left then are still discarded.
 */
void CJobDiscarder::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        std::vector<std::string> batch;
        batch.swap(waiting_);
        busy_ = true;
        hold.unlock();
        changed_.notify_all();  // room for Add
        bool ok = DiscardBatch(batch);
        hold.lock();
        busy_ = false;
        failed_ = failed_ || !ok;
        changed_.notify_all();
    }
}
