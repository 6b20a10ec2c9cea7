// log_file.cpp - append-only log files with rollover.
#include "platform/log/log_file.h"

#include "platform/core/paths.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::log {

namespace {

constexpr unsigned kDefaultLimit = 0x500000;

using velt::platform::WriteAll;

// FileLock - flock held for one scope.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd)
    {
        while (::flock(fd_, LOCK_EX) < 0 && errno == EINTR) {
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd_;
};

}  // namespace

std::string LogFolder() { return velt::platform::ProgramFolder() + "/logs"; }

std::string LogFileName(const std::string &name, const char *defaultExt)
{
    std::string out;
    for (char c : name)
        out += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) ? '_' : c;
    while (!out.empty() && out.front() == '.')
        out.front() = '_';  // no "..", no hidden files
    if (out.empty())
        out = "log";
    if (out.find('.') == std::string::npos)
        out += defaultExt;
    return out;
}

LogFile::LogFile(std::string fileName, std::string header, unsigned limit)
    : path_(LogFolder() + "/" + fileName), header_(std::move(header)), limit_(limit ? limit : kDefaultLimit)
{
}

LogFile::~LogFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// OpenLocked - (re)open the current file, creating it (and the folder) with
// its header when it is new.
bool LogFile::OpenLocked()
{
    if (fd_ >= 0)
        ::close(fd_);
    /*
     * Logs name senders, recipients, subjects and numbers: the folder and
     * the files are the MTA's side's alone, whatever the umask, and a
     * folder or file from before (made with other modes) is given these.
     */
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    if (!velt::platform::MakeFolders(folder, kLogFolderMode))
        return false;
    if (!folderModeSet_)   // once: a reopen (after a rollover) needs no second descriptor
        folderModeSet_ = velt::platform::SetOwnMode(folder, kLogFolderMode, true);
    fd_ = velt::platform::EntryOpen(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd_ < 0)
        return false;
    if (!header_.empty()) {
        FileLock hold(fd_);
        struct stat st;
        if (::fstat(fd_, &st) == 0 && st.st_size == 0)
            WriteAll(fd_, header_ + "\r\n");
    }
    return true;
}

// RollOverLocked - with the flock on the current file held: move it aside
// and start a new one.
bool LogFile::RollOverLocked()
{
    std::filesystem::path p(path_);
    std::filesystem::path old = p.parent_path() / (p.stem().string() + ".1" + p.extension().string());
    if (::rename(path_.c_str(), old.c_str()) < 0)   // private folder: logs is the MTA's (0750)
        return false;
    return true;
}

bool LogFile::Open()
{
    std::lock_guard<std::mutex> hold(lock_);
    return fd_ >= 0 || OpenLocked();
}

bool LogFile::Append(const std::string &line)
{
    std::lock_guard<std::mutex> hold(lock_);
    const std::string data = line + "\r\n";
    // A file that holds only its header is never rolled over: a line longer
    // than the limit goes into a fresh file rather than being lost.
    const unsigned long long headerBytes = header_.empty() ? 0 : header_.size() + 2;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (fd_ < 0 && !OpenLocked())
            return false;

        /*
         * Under the file lock: make sure our descriptor is still the file
         * under that name (another process may have rolled it over), then
         * roll over when this line would pass the limit, then write.
         */
        bool reopen = false;
        {
            FileLock lock(fd_);
            struct stat mine, current;
            if (::fstat(fd_, &mine) < 0)
                return false;
            if (::stat(path_.c_str(), &current) < 0 || current.st_ino != mine.st_ino ||   // private folder: logs
                current.st_dev != mine.st_dev) {
                reopen = true;
            } else if (static_cast<unsigned long long>(mine.st_size) > headerBytes &&
                       static_cast<unsigned long long>(mine.st_size) + data.size() > limit_) {
                if (!RollOverLocked())
                    return WriteAll(fd_, data);  // keep the line rather than lose it
                reopen = true;
            } else {
                return WriteAll(fd_, data);
            }
        }
        if (reopen && !OpenLocked())
            return false;
    }
    return false;
}

}  // namespace velt::log
