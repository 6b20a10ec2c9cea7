// no_descriptors.h - NoDescriptorsLeft: while it lives, the process has no
// descriptor left to open (every one below a low limit is taken), so the
// code under test meets EMFILE at its next open, listing or socket.
//
// The sanitizer runtimes open descriptors of their own for their checks:
// tests that use this skip themselves in sanitizer builds.
#pragma once

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace velt::testing {

class NoDescriptorsLeft {
public:
    NoDescriptorsLeft()
    {
        if (getrlimit(RLIMIT_NOFILE, &was_) != 0)
            return;
        rlimit low = was_;
        low.rlim_cur = std::min<rlim_t>(was_.rlim_cur, 512);
        if (setrlimit(RLIMIT_NOFILE, &low) != 0)
            return;
        lowered_ = true;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        error_ = errno;
    }
    ~NoDescriptorsLeft()
    {
        for (int fd : taken_)
            ::close(fd);
        if (lowered_)
            setrlimit(RLIMIT_NOFILE, &was_);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft &) = delete;
    NoDescriptorsLeft &operator=(const NoDescriptorsLeft &) = delete;

    // ok - every descriptor was taken (the last open failed with EMFILE).
    bool ok() const { return lowered_ && error_ == EMFILE; }

private:
    rlimit was_{};
    bool lowered_ = false;
    int error_ = 0;
    std::vector<int> taken_;
};

}  // namespace velt::testing
