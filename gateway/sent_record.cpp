// sent_record.cpp - CSentRecord (contracts in sent_record.h).
#include "gateway/sent_record.h"

#include "gateway/job_names.h"
#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kJobExtension[] = ".sfm";
constexpr size_t kReadBlock = 65536;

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
 * ParseLine - "<inode> <change time> <name>" (the line without its "\n"):
 * the identity part and the name; false for anything else. A record of an
 * earlier version named the job by path: a path in `folder` gives its name.
 */
bool ParseLine(const std::string &line, const std::string &folder, std::string &identity, std::string &name)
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
    name = line.substr(at);
    const std::string prefix = folder + "/";
    if (name.compare(0, prefix.size(), prefix) == 0)
        name.erase(0, prefix.size());
    return CSentRecord::IsRecordableName(name);
}

// Closer - closes a descriptor at the end of a scope.
struct Closer {
    int fd;
    ~Closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Line - a line of a record naming a job still in place.
struct Line {
    std::string identity, name;
};

/*
 * ReadLines - the lines of the record at `path` whose jobs are still in
 * place in `folder` as the same files, each once, read a block at a time;
 * `refused` counts the lines that name no job name. False, errno set, when
 * the record or the folder cannot be read (a record or folder that is not
 * there names nothing: true).
 */
bool ReadLines(const std::string &path, const std::string &folder, std::vector<Line> &lines, size_t &refused)
{
    // Initialize.
    Closer record{velt::platform::EntryOpen(path, O_RDONLY | O_CLOEXEC)};
    if (record.fd < 0)
        return errno == ENOENT;
    Closer dir{velt::platform::EntryOpen(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 && errno != ENOENT)
        return false;

    // Judge each whole line: its job is looked at in the folder itself,
    // never through a link.
    std::set<std::string> seen;
    auto judge = [&](const std::string &line) {
        std::string identity, name;
        struct stat st {};
        if (!ParseLine(line, folder, identity, name)) {
            ++refused;
            return;
        }
        if (dir.fd >= 0 && fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&  // held folder
            S_ISREG(st.st_mode) && Identity(st) == identity && seen.insert(name).second)
            lines.push_back({identity, name});
    };

    // Read it a block at a time; a line longer than any the record writes
    // is passed over to its end.
    std::string line;
    bool tooLong = false;
    char block[kReadBlock];
    for (;;) {
        const ssize_t n = read(record.fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;   // a last line without its "\n" was cut: it names no job
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] != '\n') {
                if (line.size() < CSentRecord::kMaxLineBytes)
                    line += block[i];
                else
                    tooLong = true;
                continue;
            }
            if (tooLong)
                ++refused;
            else if (!line.empty())
                judge(line);
            line.clear();
            tooLong = false;
        }
    }
    return true;
}

// ToReading - the lines read as a Reading of `folder`.
CSentRecord::Reading ToReading(const std::vector<Line> &lines, size_t refused, const std::string &folder)
{
    CSentRecord::Reading reading;
    reading.refused = refused;
    for (const Line &line : lines)
        reading.jobs.push_back(folder + "/" + line.name);
    return reading;
}

}  // namespace

bool CSentRecord::IsRecordableName(const std::string &name)
{
    const size_t n = sizeof kJobExtension - 1;
    return IsUsableJobName(name) && name.size() > n && strcasecmp(name.c_str() + name.size() - n, kJobExtension) == 0;
}

CSentRecord::~CSentRecord()
{
    if (fd_ >= 0)
        close(fd_);
}

/*
 * Start - the lines left (settled) stay; a last line an earlier write cut
 * short is ended first, so the next line is whole.
 */
bool CSentRecord::Start(const std::string &path, const std::string &folder)
{
    End();
    fd_ = velt::platform::EntryOpen(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return false;
    path_ = path;
    folder_ = folder;
    struct stat st {};
    char last = '\n';
    if (fstat(fd_, &st) != 0 || (st.st_size > 0 && pread(fd_, &last, 1, st.st_size - 1) != 1) ||
        (last != '\n' && write(fd_, "\n", 1) != 1)) {
        const int err = errno;
        close(fd_);
        fd_ = -1;
        errno = err;
        return false;
    }
    return true;
}

bool CSentRecord::Note(const std::string &job)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const std::string prefix = folder_ + "/";
    const std::string name = job.compare(0, prefix.size(), prefix) == 0 ? job.substr(prefix.size()) : std::string();
    if (!IsRecordableName(name)) {
        errno = EINVAL;
        return false;
    }
    struct stat st {};
    if (velt::platform::EntryStat(job, &st) != 0)
        return false;
    const std::string line = Identity(st) + " " + name + "\n";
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

bool CSentRecord::End()
{
    if (fd_ < 0)
        return true;
    close(fd_);
    fd_ = -1;
    return Settle(path_, folder_);
}

bool CSentRecord::Recorded(const std::string &path, const std::string &folder, Reading &reading)
{
    std::vector<Line> lines;
    size_t refused = 0;
    const bool read = ReadLines(path, folder, lines, refused);
    reading = ToReading(lines, refused, folder);
    return read;
}

/*
 * Settle - a record that names no job still in place goes; one that does is
 * replaced whole (ReplaceFileContents: written aside, flushed, renamed), so
 * a kill on the way leaves the old record or the new one, never a part.
 */
bool CSentRecord::Settle(const std::string &path, const std::string &folder, Reading *reading)
{
    std::vector<Line> lines;
    size_t refused = 0;
    const bool read = ReadLines(path, folder, lines, refused);
    if (reading)
        *reading = ToReading(lines, refused, folder);
    if (!read)
        return false;
    if (lines.empty())
        return velt::platform::EntryUnlink(path) == 0 || errno == ENOENT;
    std::string text;
    for (const Line &line : lines)
        text += line.identity + " " + line.name + "\n";
    return velt::platform::ReplaceFileContents(path, text, 0600);
}
