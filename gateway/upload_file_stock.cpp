// upload_file_stock.cpp - CUploadFileStock (contracts in upload_file_stock.h).
#include "gateway/upload_file_stock.h"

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
    close(fd);
    return placed;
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
 * Run - make files while fewer than depth are ready; a file system that
 * cannot make unnamed files ends the thread.
 */
void CUploadFileStock::Run(std::string folder)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || ready_.size() < depth_; });
        if (stopping_)
            return;
        hold.unlock();
        int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        hold.lock();
        if (fd < 0)
            return;
        ready_.push_back(fd);
    }
}
