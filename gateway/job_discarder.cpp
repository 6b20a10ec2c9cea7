// job_discarder.cpp - CJobDiscarder (contracts in job_discarder.h).
#include "gateway/job_discarder.h"

#include "gateway/sent_storages.h"

#include "helpers/error_text.h"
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

std::string NameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

/*
 * DiscardBatch - the batch's jobs: each folder that held one flushed once
 * (the moves and removals of the job files become durable), then the
 * batch's set-aside folders and the storages left under their own name
 * removed, those of folders that were flushed. A folder that cannot be
 * flushed keeps them: a power loss may still bring such a job back, and it
 * must find its files (a set-aside one is finished by the start-up sweep,
 * sent_storages.h). False (logged) when anything failed.
 */
bool DiscardBatch(const CJobDiscarder::Batch &batch)
{
    // One flush per folder.
    std::vector<std::string> folders, unflushed;
    auto note = [&](const std::string &path) {
        std::string folder = velt::platform::FolderOf(path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    for (const CJobDiscarder::Removed &job : batch.jobs)
        note(job.job);
    for (const std::string &aside : batch.asides)
        note(aside);
    bool ok = true;
    for (const std::string &folder : folders)
        if (!velt::platform::SyncFolder(folder)) {
            ServiceLogError("UploadThread: the folder [%s] of sent jobs cannot be flushed: %s; their storages are "
                            "kept", folder.c_str(), velthlps::ErrnoTextWithNumber(errno).c_str());
            unflushed.push_back(folder);
            ok = false;
        }

    // The trees, never through a link (RemoveSentTree, which logs).
    std::set<std::string> told;
    auto discard = [&](const std::string &tree) {
        if (std::find(unflushed.begin(), unflushed.end(), velt::platform::FolderOf(tree)) == unflushed.end() &&
            !RemoveSentTree(tree, told))
            ok = false;
    };
    for (const std::string &aside : batch.asides)
        discard(aside);
    for (const CJobDiscarder::Removed &job : batch.jobs)
        for (const std::string &storage : job.trees)
            discard(storage);
    return ok;
}

/*
 * SetStorageAside - the storage of the accepted job at `job` moved into the
 * set-aside folder `aside`: from then on the start-up sweep knows the job
 * for a sent one. When it cannot be moved (logged), the storage stays under
 * its own name, into `trees`, to go with the batch, as before there was a
 * set-aside name. True when the storage is set aside, or the job has none.
 */
bool SetStorageAside(const std::string &job, const std::string &aside, std::vector<std::string> &trees)
{
    const std::string storage = velt::jobfile::StorageFolderOf(job);
    if (velt::platform::EntryRename(storage, aside + "/" + NameOf(storage), RENAME_NOREPLACE) == 0 ||
        errno == ENOENT)
        return true;
    ServiceLogWarning("UploadThread: the storage [%s] of a sent job cannot be moved into [%s]: %s; it is removed "
                      "under its own name",
                      storage.c_str(), aside.c_str(), velthlps::ErrnoTextWithNumber(errno).c_str());
    trees = {storage};
    return false;
}

/*
 * PutStorageBack - undo SetStorageAside for a job that stays: its storage
 * back under its own name. False (logged) when the storage stays set
 * aside: the job is then finished by a sweep, never sent again.
 */
bool PutStorageBack(const std::string &job, const std::string &aside)
{
    const std::string storage = velt::jobfile::StorageFolderOf(job);
    const std::string inside = aside + "/" + NameOf(storage);
    struct stat st {};
    if ((velt::platform::EntryStat(inside, &st) != 0 && errno == ENOENT) ||
        velt::platform::EntryRename(inside, storage, RENAME_NOREPLACE) == 0)
        return true;
    ServiceLogError("UploadThread: the storage of the sent job [%s] stays set aside in [%s]: %s; the job is "
                    "removed at a later sweep, not sent again",
                    job.c_str(), aside.c_str(), velthlps::ErrnoTextWithNumber(errno).c_str());
    return false;
}

/*
 * TakeJobFile - the sent job's file gone from its name: moved in beside its
 * set-aside storage when it has a set-aside folder (`aside` not empty),
 * else removed. The move is what the sending can afford per message: an
 * unlink that drops a file's last name also frees its blocks and its inode,
 * which waits on the file system's journal while other files are flushed;
 * the set-aside folder, and with it the file, goes later on the discarding
 * thread. 0 or -1 with errno set.
 */
int TakeJobFile(const std::string &job, const std::string &aside)
{
    if (aside.empty())
        return velt::platform::EntryUnlink(job);
    return velt::platform::EntryRename(job, aside + "/" + NameOf(job), RENAME_NOREPLACE);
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
 * AsideFor - the set-aside folder of the batch being filled in the folder of
 * `job`, made by the first job of the batch there: one folder made per
 * batch, not per job. Empty (logged) when none can be made.
 */
std::string CJobDiscarder::AsideFor(const std::string &job)
{
    const std::string folder = velt::platform::FolderOf(job);
    for (const std::string &aside : asides_)
        if (velt::platform::FolderOf(aside) == folder)
            return aside;
    // A random name is taken only by chance; a few tries make that moot.
    for (int tries = 0; tries < 3; ++tries) {
        std::string aside = BatchSetAsideOf(folder);
        if (!aside.empty() && velt::platform::EntryMakeFolder(aside, 0700) == 0) {
            asides_.push_back(aside);
            return aside;
        }
        if (aside.empty() || errno != EEXIST) {
            ServiceLogWarning("UploadThread: no folder [%s] can be made to set sent jobs aside in: %s; their "
                              "storages are removed under their own name",
                              aside.empty() ? folder.c_str() : aside.c_str(),
                              velthlps::ErrnoTextWithNumber(errno).c_str());
            return {};
        }
    }
    ServiceLogWarning("UploadThread: no free name for a folder to set sent jobs aside in [%s]; their storages are "
                      "removed under their own name",
                      folder.c_str());
    return {};
}

/*
 * Add - the storage is set aside, then the job file goes (TakeJobFile),
 * both on this thread, before the caller sends anything else; under the
 * lock, so the batch the set-aside folder belongs to is not taken
 * meanwhile. A thread that cannot be started leaves the batch to this one.
 */
bool CJobDiscarder::Add(const std::string &sent)
{
    const std::string job = velt::platform::NativePath(sent.c_str());
    struct stat st {};
    if (velt::platform::EntryStat(job, &st) != 0 && errno == ENOENT)
        return true;
    std::unique_lock<std::mutex> hold(lock_);
    bool alone = false;   // no discarding thread: the batch is done here
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&CJobDiscarder::Run, this);
        } catch (const std::exception &) {
            alone = true;
        }
    }
    if (!alone)
        changed_.wait(hold, [this] { return waiting_.size() < bound_; });
    Removed removed{job, {}};
    std::string aside = AsideFor(job);
    if (aside.empty())
        removed.trees = {velt::jobfile::StorageFolderOf(job)};
    else if (!SetStorageAside(job, aside, removed.trees))
        aside.clear();
    if (TakeJobFile(job, aside) != 0) {
        int err = errno;
        const bool back = aside.empty() || PutStorageBack(job, aside);
        // A folder holding a storage whose job stays is the sweep's to finish.
        if (!back)
            asides_.erase(std::find(asides_.begin(), asides_.end(), aside));
        if (err == ENOENT)
            return true;   // gone meanwhile: not ours to discard
        ServiceLogError("UploadThread: the sent job [%s] cannot be removed: %s; %s", job.c_str(),
                        velthlps::ErrnoTextWithNumber(err).c_str(),
                        back ? "it will be sent again" : "it is not sent again");
        failed_ = true;
        return false;
    }
    waiting_.push_back(std::move(removed));
    if (alone) {
        Batch batch = TakeBatch();
        hold.unlock();
        const bool ok = DiscardBatch(batch);
        hold.lock();
        failed_ = !ok || failed_;
        return true;
    }
    // The discarding thread is woken only when it has a batch to take: a
    // wake costs the waker a system call, once per message otherwise.
    const bool due = waiting_.size() >= bound_ || draining_;
    hold.unlock();
    if (due)
        changed_.notify_all();
    return true;
}

// TakeBatch - what waits, as one batch; the next job starts a new one.
CJobDiscarder::Batch CJobDiscarder::TakeBatch()
{
    Batch batch;
    batch.jobs.swap(waiting_);
    batch.asides.swap(asides_);
    return batch;
}

void CJobDiscarder::Hurry()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        draining_ = true;
    }
    changed_.notify_all();
}

bool CJobDiscarder::Wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    if (!thread_.joinable() && Pending()) {
        // No discarding thread: what a job that stayed left is done here.
        Batch batch = TakeBatch();
        hold.unlock();
        const bool ok = DiscardBatch(batch);
        hold.lock();
        failed_ = !ok || failed_;
    }
    draining_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return !Pending() && !busy_; });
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
            return stopping_ || waiting_.size() >= bound_ || (draining_ && Pending());
        });
        if (!Pending())
            return;
        Batch batch = TakeBatch();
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
