// storage_flusher.cpp - a job's storage flushed on helper threads (see
// storage_flusher.h).
#include "platform/jobfile/storage_flusher.h"

#include "platform/files/shared_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velt::jobfile {

CStorageFlusher::~CStorageFlusher()
{
    Wait();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

// Run - one flush: the file's bytes, then its folder's entries; 0 or errno.
// A file's folder that is gone (a replaced body's) has nothing to flush; a
// folder flushed alone must be there.
int CStorageFlusher::Run(const Item &item)
{
    int err = 0;
    if (item.fd >= 0 && ::fsync(item.fd) != 0)
        err = errno;
    if (item.fd >= 0 && ::close(item.fd) != 0 && err == 0)
        err = errno;
    if (err != 0 || item.folder.empty())
        return err;
    int dir = velt::platform::EntryOpen(item.folder, O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return errno == ENOENT && item.fd >= 0 ? 0 : errno;
    if (::fsync(dir) != 0)
        err = errno;
    ::close(dir);
    return err;
}

/*
 * Flush - queue the item, and start one more helper when every helper is
 * busy; past kMaxPending wait for room first. A helper that cannot be
 * started leaves the flush to this thread.
 */
void CStorageFlusher::Flush(int fd, std::string folder)
{
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return pending_ < kMaxPending; });
    ++pending_;
    queue_.push_back(Item{fd, std::move(folder)});
    if (queue_.size() > idle_ && threads_.size() < kThreads) {
        try {
            threads_.emplace_back(&CStorageFlusher::Work, this);
        } catch (const std::system_error &) {
            // No helper: flush here (below) when none took the item.
        }
    }
    if (threads_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        Done(Run(item));
        return;
    }
    hold.unlock();
    work_.notify_one();
}

int CStorageFlusher::Wait()
{
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return pending_ == 0; });
    int err = firstError_;
    firstError_ = 0;
    return err;
}

// Done - one flush finished with `err` (0 when it succeeded).
void CStorageFlusher::Done(int err)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (err != 0 && firstError_ == 0)
            firstError_ = err;
        --pending_;
    }
    done_.notify_all();
}

// Work - a helper: take items until the flusher stops.
void CStorageFlusher::Work()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        ++idle_;
        work_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty())
            return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        Done(Run(item));
        hold.lock();
    }
}

}  // namespace velt::jobfile
