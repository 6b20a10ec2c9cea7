// upload_file_stock.cpp - CUploadFileStock (contracts in upload_file_stock.h).
#include "gateway/upload_file_stock.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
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
    bool placed = linkat(AT_FDCWD, source, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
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
    if (access(path.c_str(), F_OK) != 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (thread_.joinable() && !stopping_) {
            removed_.push_back(path);
            changed_.notify_all();
            return true;
        }
    }
    return unlink(path.c_str()) == 0;
}

void CUploadFileStock::Settle()
{
    std::unique_lock<std::mutex> hold(lock_);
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
                unlink(path.c_str());
            hold.lock();
            deleting_ = false;
            changed_.notify_all();
            continue;
        }
        if (stopping_)
            return;
        hold.unlock();
        int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        hold.lock();
        if (fd < 0)
            making_ = false;
        else
            ready_.push_back(fd);
    }
}
