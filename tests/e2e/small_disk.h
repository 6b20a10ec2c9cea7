// small_disk.h - a small file system mounted on a folder of the pipeline,
// for the tests that fill a disk.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// SmallDisk - a tmpfs of `bytes` mounted on `folder` for the test's life;
// why() says why none could be mounted (mounting needs root with the right
// to mount), and the test is then skipped.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path &folder, size_t bytes) : folder_(folder)
    {
        std::filesystem::create_directories(folder);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("zqmta-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            why_ = std::string("no small file system can be mounted here (") + std::strerror(errno) + ")";
    }
    ~SmallDisk()
    {
        if (why_.empty())
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    const std::string &why() const { return why_; }

    // Fill - a file that takes every free byte (true once the disk is full);
    // Free - it goes, and there is room again.
    bool Fill()
    {
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(64 * 1024, 'x');
        ssize_t n = 0;
        while ((n = ::write(fd, block.data(), block.size())) > 0) {
        }
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void Free() { std::filesystem::remove(Filler()); }
    // ReadOnly / Writable - the file system remounted read-only (every write
    // fails with EROFS) and back; false when that was not done.
    bool ReadOnly() { return Remount(MS_RDONLY); }
    bool Writable() { return Remount(0); }

private:
    bool Remount(unsigned long flags)
    {
        return why_.empty() &&
               ::mount("zqmta-test", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, nullptr) == 0;
    }
    std::filesystem::path Filler() const { return folder_ / "filler.space"; }
    std::filesystem::path folder_;
    std::string why_;
};

}  // namespace e2e
