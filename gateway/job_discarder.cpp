// job_discarder.cpp - CJobDiscarder (contracts in job_discarder.h).
#include "gateway/job_discarder.h"

#include "gateway/sent_storages.h"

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
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace {

std::string ErrnoText(int err) { return velthlps::ErrorTextWithNumber(Win32ErrorFromErrno(err)); }

std::string NameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

/*
 * DiscardBatch - the storages of removed jobs: each folder that held one
 * flushed once (the removals of the job files become durable), then the
 * storages of the jobs whose folder was flushed removed. A folder that
 * cannot be flushed keeps the storages of its jobs: a power loss may still
 * bring such a job back, and it must find its files (a set-aside one is
 * finished by the start-up sweep, sent_storages.h). False (logged) when
 * anything failed.
 */
bool DiscardBatch(const std::vector<CJobDiscarder::Removed> &removed)
{
    // One flush per folder.
    std::vector<std::string> folders, unflushed;
    for (const CJobDiscarder::Removed &job : removed) {
        std::string folder = velt::platform::FolderOf(job.job);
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

    // The storages, never through a link (RemoveSentTree, which logs).
    std::set<std::string> told;
    for (const CJobDiscarder::Removed &job : removed) {
        if (std::find(unflushed.begin(), unflushed.end(), velt::platform::FolderOf(job.job)) != unflushed.end())
            continue;
        for (const std::string &storage : job.trees)
            if (!RemoveSentTree(storage, told))
                ok = false;
    }
    return ok;
}

/*
 * SetStorageAside - the storage of the accepted job at `job` moved into a
 * new folder of this MTA's own, "mtasent.<job>.d": from then on the start-up
 * sweep knows the job for a sent one. The trees to remove with the job
 * into `trees`: that folder (with the storage, or empty when the job has
 * none); when the folder cannot be made or the storage not moved into it
 * (logged), the storage under its own name (the folder made is removed
 * again), as it was before there was a set-aside name. True when the
 * storage is set aside.
 */
bool SetStorageAside(const std::string &job, std::vector<std::string> &trees)
{
    const std::string storage = velt::jobfile::StorageFolderOf(job), aside = SentStorageOf(job);
    if (velt::platform::EntryMakeFolder(aside, 0700) != 0) {
        ServiceLogWarning("UploadThread: the storage [%s] of a sent job cannot be set aside in [%s]: %s; it is "
                          "removed under its own name",
                          storage.c_str(), aside.c_str(), ErrnoText(errno).c_str());
        trees = {storage};
        return false;
    }
    trees = {aside};
    const std::string inside = aside + "/" + NameOf(storage);
    if (velt::platform::EntryRename(storage, inside, RENAME_NOREPLACE) == 0 || errno == ENOENT)
        return true;
    ServiceLogWarning("UploadThread: the storage [%s] of a sent job cannot be moved into [%s]: %s; it is removed "
                      "under its own name",
                      storage.c_str(), aside.c_str(), ErrnoText(errno).c_str());
    // The empty folder would mark the job as sent should it stay.
    if (velt::platform::EntryRemoveFolder(aside) == 0)
        trees = {storage};
    else
        trees.push_back(storage);
    return false;
}

/*
 * PutStorageBack - undo SetStorageAside for a job that stays: its storage
 * back under its own name, the set-aside folder gone. False (logged) when
 * the storage stays set aside: the job is then finished by a sweep, never
 * sent again.
 */
bool PutStorageBack(const std::string &job)
{
    const std::string storage = velt::jobfile::StorageFolderOf(job), aside = SentStorageOf(job);
    const std::string inside = aside + "/" + NameOf(storage);
    struct stat st {};
    if ((velt::platform::EntryStat(inside, &st) != 0 && errno == ENOENT) ||
        velt::platform::EntryRename(inside, storage, RENAME_NOREPLACE) == 0) {
        if (velt::platform::EntryRemoveFolder(aside) == 0)
            return true;
    }
    ServiceLogError("UploadThread: the storage of the sent job [%s] stays set aside in [%s]: %s; the job is "
                    "removed at a later sweep, not sent again",
                    job.c_str(), aside.c_str(), ErrnoText(errno).c_str());
    return false;
}

/*
 * TakeJobFile - the sent job's file gone from its name: moved in beside its
 * set-aside storage when it has one (`aside`), else removed. The move is
 * what the sending thread can afford per message: an unlink that drops a
 * file's last name also frees its blocks and its inode, which waits on the
 * file system's journal while other files are flushed; the set-aside
 * folder, and with it the file, goes later on the discarding thread. 0 or
 * -1 with errno set.
 */
int TakeJobFile(const std::string &job, bool aside)
{
    if (!aside)
        return velt::platform::EntryUnlink(job);
    return velt::platform::EntryRename(job, SentStorageOf(job) + "/" + NameOf(job), RENAME_NOREPLACE);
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
 * Add - the storage is set aside, then the job file goes (TakeJobFile),
 * both on this thread, before the caller sends anything else. A thread that cannot be
 * started leaves the batch to this one.
 */
bool CJobDiscarder::Add(const std::string &sent)
{
    const std::string job = velt::platform::NativePath(sent.c_str());
    struct stat st {};
    if (velt::platform::EntryStat(job, &st) != 0 && errno == ENOENT)
        return true;
    Removed removed{job, {}};
    const bool aside = SetStorageAside(job, removed.trees);
    if (TakeJobFile(job, aside) != 0) {
        int err = errno;
        const bool back = !aside || PutStorageBack(job);
        if (err == ENOENT)
            return true;   // gone meanwhile: not ours to discard
        ServiceLogError("UploadThread: the sent job [%s] cannot be removed: %s; %s", job.c_str(),
                        ErrnoText(err).c_str(), back ? "it will be sent again" : "it is not sent again");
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
                failed_ = !DiscardBatch({removed}) || failed_;
                return true;
            }
        }
        changed_.wait(hold, [this] { return waiting_.size() < bound_; });
        waiting_.push_back(std::move(removed));
    }
    changed_.notify_all();
    return true;
}

bool CJobDiscarder::Wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    draining_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return waiting_.empty() && !busy_; });
    draining_ = false;
    bool ok = !failed_;
    failed_ = false;
    return ok;
}

/*
 * Run - the discarding thread: a batch once the bound of jobs is waiting,
 * or whatever waits when Wait or the end of the object asks for it. Full
 * batches flush the folder as seldom as the bound allows: each flush makes
 * every change of the folder wait, the next sent job's set-aside included.
 */
void CJobDiscarder::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] {
            return stopping_ || waiting_.size() >= bound_ || (draining_ && !waiting_.empty());
        });
        if (waiting_.empty())
            return;
        std::vector<Removed> batch;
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
