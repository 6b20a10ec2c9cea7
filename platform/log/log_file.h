// log_file.h - one append-only log file with a size limit and rollover.
//
// LogFile writes whole lines to <program folder>/logs/<name>. Each line is
// written through with a single write() on a file opened for appending, so
// lines of concurrent writers (threads of this process, other processes of
// the program) never interleave and nothing waits in a buffer when the
// process dies.
//
// Size limit: before a line is written, a file that already holds a line
// (more than its header) and would grow beyond `limit` bytes is renamed to
// <stem>.1<ext> (replacing an older one) and a new file is started with the
// header line. So a log keeps at most about twice its limit on disk (a file
// with one line longer than the limit exceeds it by that line). The check, the rename and the write
// happen under an exclusive flock on the current file; a writer that finds
// the file renamed under it reopens the new one.
//
// Rights: logs name senders, recipients, subjects and numbers, so the folder
// is 0750 and each file 0640 (the group of the program's user may read),
// set by the program whatever the umask; a folder or file of the program's
// user found with other modes is given these when it is opened.
//
// Failures (a folder that cannot be created, a full disk) lose the line and
// are otherwise silent: logging must never stop the program.
#pragma once

#include <mutex>
#include <string>

namespace velt::log {

constexpr unsigned kLogFolderMode = 0750;
constexpr unsigned kLogFileMode = 0640;

// LogFolder - <program folder>/logs (created on first use by LogFile).
std::string LogFolder();

// LogFileName - a log name made safe as one file name: path separators and
// control characters become '_', ".." cannot escape the folder; a name
// without extension gets `defaultExt` (".csv").
std::string LogFileName(const std::string &name, const char *defaultExt);

class LogFile {
public:
    // LogFile - the file <LogFolder()>/<fileName>; header (without line end)
    // starts every new file when not empty; limit in bytes (0: 0x500000).
    LogFile(std::string fileName, std::string header, unsigned limit);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Open - create the file now (with its header when it is new), so an
    // empty log is visible from the start. False when it cannot be created
    // (errno tells why). Append opens by itself when needed.
    bool Open();

    // Append - write `line` followed by CR LF. Thread-safe. False when the
    // line could not be written.
    bool Append(const std::string &line);

    const std::string &Path() const { return path_; }

private:
    bool OpenLocked();
    bool RollOverLocked();

    std::mutex lock_;
    std::string path_;
    std::string header_;
    unsigned limit_;
    int fd_ = -1;  // under lock_
    bool folderModeSet_ = false;  // under lock_: the folder's mode was set by this log once
};

}  // namespace velt::log
