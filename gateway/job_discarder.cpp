// job_discarder.cpp - CJobDiscarder (contracts in job_discarder.h).
#include "gateway/job_discarder.h"

#include "helpers/error_text.h"
#include "platform/core/lasterror.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/files/text_convert.h"
#include "platform/jobfile/job_storage.h"
#include "service/service_log.h"

#include <algorithm>
#include <cerrno>
#include <exception>

namespace {

std::string ErrnoText(int err) { return velthlps::ErrorTextWithNumber(Win32ErrorFromErrno(err)); }

/*
 * DiscardBatch - the storages of removed jobs: each folder that held one
 * flushed once (the removals of the job files become durable), then the
 * storages of the jobs whose folder was flushed removed. A folder that
 * cannot be flushed keeps the storages of its jobs: a power loss may still
 * bring such a job back, and it must find its files. False (logged) when
 * anything failed.
 */
bool DiscardBatch(const std::vector<std::string> &removed)
{
    // One flush per folder.
    std::vector<std::string> folders, unflushed;
    for (const std::string &job : removed) {
        std::string folder = velt::platform::FolderOf(job);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    bool ok = true;
    for (const std::string &folder : folders)
        if (!velt::platform::SyncFolder(folder)) {
            ServiceLogError("UploadThread: the folder [%s] of sent jobs cannot be flushed: %s; their storages are "
                            "kept", folder.c_str(), ErrnoText(errno).c_str());
            unflushed.push_back(folder);
            ok = false;
        }

    // The storages, never through a link (RemoveTree).
    for (const std::string &job : removed) {
        if (std::find(unflushed.begin(), unflushed.end(), velt::platform::FolderOf(job)) != unflushed.end())
            continue;
        std::string storage = velt::jobfile::StorageFolderOf(job);
        if (!velt::platform::RemoveTree(storage)) {
            ServiceLogError("UploadThread: the storage [%s] of a sent job cannot be removed: %s", storage.c_str(),
                            ErrnoText(errno).c_str());
            ok = false;
        }
    }
    return ok;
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
 * Add - the job file goes first, on this thread, before the caller sends
 * anything else. A thread that cannot be started leaves the batch to this
 * one.
 */
bool CJobDiscarder::Add(const std::string &sent)
{
    const std::string job = velt::platform::NativePath(sent.c_str());
    if (velt::platform::EntryUnlink(job) != 0) {
        if (errno == ENOENT)
            return true;
        int err = errno;
        ServiceLogError("UploadThread: the sent job [%s] cannot be removed: %s; it will be sent again", job.c_str(),
                        ErrnoText(err).c_str());
        std::lock_guard<std::mutex> hold(lock_);
        failed_ = true;
        return false;
    }
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&CJobDiscarder::Run, this);
            } catch (const std::exception &) {
                failed_ = !DiscardBatch({job}) || failed_;
                return true;
            }
        }
        changed_.wait(hold, [this] { return waiting_.size() < bound_; });
        waiting_.push_back(job);
    }
    changed_.notify_all();
    return true;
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
