// upload_file_stock.cpp - CUploadFileStock (contracts in upload_file_stock.h).
//
// The queue folder lies below the in folder, which other accounts write:
// the files are made in the folder opened once by the file layer (never
// through a link), named and deleted by its steps.
#include "gateway/upload_file_stock.h"

#include "platform/files/shared_folders.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CUploadFileStock::CUploadFileStock(size_t depth) : depth_(depth ? depth : 1) {}

CUploadFileStock::~CUploadFileStock() { Stop(); }

void CUploadFileStock::Start(const std::string &folder)
{
    Stop();
    stopping_ = false;
    making_ = true;
    try {
        thread_ = std::thread(&CUploadFileStock::Run, this, folder);
    } catch (const std::exception &) {
        // No thread: the caller creates its files itself.
    }
}

bool CUploadFileStock::Place(const std::string &path)
{
    int fd;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (ready_.empty())
            return false;
        fd = ready_.back();
        ready_.pop_back();
    }
    changed_.notify_all();
    // Naming through /proc needs no privilege, unlike naming the descriptor.
    char source[64];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
    velt::platform::EntryAt target(path);
    bool placed = target.ok() &&
                  linkat(AT_FDCWD, source, target.dir(), target.name(), AT_SYMLINK_FOLLOW) == 0;   // held folder
    if (!placed && errno != EEXIST) {
        // Files that cannot be named (no /proc) are not made any more.
        std::lock_guard<std::mutex> hold(lock_);
        making_ = false;
    }
    close(fd);
    return placed;
}

bool CUploadFileStock::Remove(const std::string &path)
{
    struct stat st {};
    if (velt::platform::EntryStat(path, &st) != 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (thread_.joinable() && !stopping_) {
            // The thread deletes what was removed whenever it wakes: at the
            // next Place, Settle or Stop, or once a batch of files waits.
            removed_.push_back(path);
            if (removed_.size() >= kRemoveBatch)
                changed_.notify_all();
            return true;
        }
    }
    return velt::platform::EntryUnlink(path) == 0;
}

void CUploadFileStock::Settle()
{
    std::unique_lock<std::mutex> hold(lock_);
    if (!removed_.empty())
        changed_.notify_all();
    changed_.wait(hold, [&] { return (removed_.empty() && !deleting_) || !thread_.joinable(); });
}

void CUploadFileStock::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    for (int fd : ready_)
        close(fd);
    ready_.clear();
}

/*
 * Run - delete the removed files first, then make files while fewer than
 * depth are ready; a file system that cannot make unnamed files ends the
 * making, not the deleting.
 */
void CUploadFileStock::Run(std::string folder)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stopping_ || !removed_.empty() || (making_ && ready_.size() < depth_); });
        if (!removed_.empty()) {
            std::vector<std::string> batch;
            batch.swap(removed_);
            deleting_ = true;
            hold.unlock();
            for (const std::string &path : batch)
                velt::platform::EntryUnlink(path);
            hold.lock();
            deleting_ = false;
            changed_.notify_all();
            continue;
        }
        if (stopping_)
            return;
        hold.unlock();
        // Made in the folder as the file layer reaches it: never through a
        // link put in its place.
        int dir = velt::platform::EntryOpen(folder, O_RDONLY | O_DIRECTORY);
        int fd = dir < 0 ? -1 : openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);   // held folder
        if (dir >= 0)
            close(dir);
        hold.lock();
        if (fd < 0)
            making_ = false;
        else
            ready_.push_back(fd);
    }
}
