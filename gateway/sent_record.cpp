// sent_record.cpp - CSentRecord (contracts in sent_record.h).
#include "gateway/sent_record.h"

#include "platform/files/shared_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/*
 * Identity - what tells the file `st` describes from any other that may
 * take its name: its inode and the time of its last change, in
 * nanoseconds.
 */
std::string Identity(const struct stat &st)
{
    const unsigned long long changed = static_cast<unsigned long long>(st.st_ctim.tv_sec) * 1000000000ull +
                                       static_cast<unsigned long long>(st.st_ctim.tv_nsec);
    return std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " + std::to_string(changed);
}

/*
 * ParseLine - "<inode> <change time> <path>" (the line without its "\n"):
 * the identity part and the path; false for anything else.
 */
bool ParseLine(const std::string &line, std::string &identity, std::string &path)
{
    size_t at = 0;
    for (int number = 0; number < 2; ++number) {
        size_t start = at;
        while (at < line.size() && at - start <= 20 && line[at] >= '0' && line[at] <= '9')
            ++at;
        if (at == start || at - start > 20 || at >= line.size() || line[at] != ' ')
            return false;
        ++at;
    }
    identity = line.substr(0, at - 1);
    path = line.substr(at);
    return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

CSentRecord::~CSentRecord()
{
    if (fd_ >= 0)
        close(fd_);
}

bool CSentRecord::Start(const std::string &path)
{
    End();
    fd_ = velt::platform::EntryOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return false;
    path_ = path;
    return true;
}

bool CSentRecord::Note(const std::string &job)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    struct stat st {};
    if (velt::platform::EntryStat(job, &st) != 0)
        return false;
    const std::string line = Identity(st) + " " + job + "\n";
    // O_APPEND: one write puts the whole line at the end; a short one
    // (no room) leaves a part, after which nothing more is added.
    ssize_t n;
    do {
        n = write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size()))
        return true;
    if (n >= 0)
        errno = ENOSPC;
    int err = errno;
    close(fd_);
    fd_ = -1;
    errno = err;
    return false;
}

void CSentRecord::End()
{
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
    velt::platform::EntryUnlink(path_);
}

std::vector<std::string> CSentRecord::Recorded(const std::string &path)
{
    std::vector<std::string> jobs;
    int fd = velt::platform::EntryOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return jobs;
    std::string text;
    char block[65536];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(block, static_cast<size_t>(n));
        if (text.size() >= kMaxRecordBytes) {
            text.resize(kMaxRecordBytes);
            break;
        }
    }
    close(fd);

    std::set<std::string> seen;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;   // a line cut short names no job
        std::string identity, job;
        struct stat st {};
        if (ParseLine(text.substr(start, end - start), identity, job) && velt::platform::EntryStat(job, &st) == 0 &&
            S_ISREG(st.st_mode) && Identity(st) == identity && seen.insert(job).second)
            jobs.push_back(job);
        start = end + 1;
    }
    return jobs;
}
