// replace_file.cpp - atomic replacement of a file (see replace_file.h).
#include "platform/files/replace_file.h"

#include "platform/core/lasterror.h"
#include "platform/core/random_hex.h"
#include "platform/files/sync_io.h"
#include "platform/files/shared_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::platform {

namespace {

// kTemporaryNameTries - random temporary names tried before giving up
// (each taken already).
constexpr int kTemporaryNameTries = 16;
constexpr char kTemporaryInfix[] = ".tmp.";   // "<path>.tmp.<pid>.<n>"

bool IsDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// RandomNumber - 128 random bits as decimal digits; empty when none can be
// had.
std::string RandomNumber()
{
    const std::string hex = RandomHexDigits();
    if (hex.empty())
        return std::string();
    char digits[48];
    std::snprintf(digits, sizeof digits, "%llu%020llu", std::strtoull(hex.substr(0, 16).c_str(), nullptr, 16),
                  std::strtoull(hex.substr(16).c_str(), nullptr, 16));
    return digits;
}

// CreateTemporary - the new file "<path>.tmp.<pid>.<n>" (the form the
// start-up sweeps know), its name into `tmp`. The folder may be shared with
// other accounts, which could guess a counter and take that name first: n
// is a random number of 128 bits, another one when the name is taken all
// the same. -1 with errno set.
int CreateTemporary(const std::string &path, mode_t mode, std::string &tmp)
{
    const std::string stem = path + kTemporaryInfix + std::to_string(::getpid()) + ".";
    int fd = -1;
    errno = EEXIST;
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < kTemporaryNameTries; ++attempt) {
        const std::string number = RandomNumber();
        if (number.empty())
            return -1;
        tmp = stem + number;
        fd = EntryOpen(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    }
    return fd;
}

}  // namespace

std::string TargetOfTemporary(const std::string &name)
{
    const size_t at = name.rfind(kTemporaryInfix);
    if (at == std::string::npos)
        return std::string();
    const std::string rest = name.substr(at + sizeof kTemporaryInfix - 1);
    const size_t dot = rest.find('.');
    if (dot == std::string::npos || !IsDigits(rest.substr(0, dot)) || !IsDigits(rest.substr(dot + 1)))
        return std::string();
    return name.substr(0, at);
}

// ReplaceFileContents - write to a unique temporary name, fsync, rename.
bool ReplaceFileContents(const std::string &path, std::string_view content, mode_t mode)
{
    /*
     * Initialize: a temporary name of this call alone.
     */
    std::string tmp;
    int fd = CreateTemporary(path, mode, tmp);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }

    /*
     * Write and flush. Only a file that is wholly on disk may take the
     * target's name; anything less is removed and the target left alone.
     */
    bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && EntryRename(tmp, path, 0) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        EntryUnlink(tmp);
        SetLastErrorFromErrno(err);
        return false;
    }
    // The new content is in place; a folder that cannot be flushed means
    // the replacement may not survive a crash, which the caller must know.
    if (!SyncFolderOf(path)) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// ReadWholeFile - read a (bounded) file into memory.
bool ReadWholeFile(const std::string &path, std::string &out, size_t limit)
{
    out.clear();
    int fd = EntryOpen(path, O_RDONLY);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return ReadWholeDescriptor(fd, out, limit);
}

bool ReadWholeDescriptor(int fd, std::string &out, size_t limit)
{
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || out.size() + static_cast<size_t>(n) > limit) {
            SetLastErrorFromErrno(n < 0 ? errno : EFBIG);
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace velt::platform
