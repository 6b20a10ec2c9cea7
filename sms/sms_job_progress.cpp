// sms_job_progress.cpp - the durable record of the numbers of an SMS job that are done
// (see sms_job_progress.h).
#include "sms/sms_job_progress.h"

#include "platform/files/replace_file.h"
#include "platform/files/shared_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kHeader = "sms-job-progress 3";
// Records of the form before: "h" lines without a code (a number sent or
// reported), no "s" lines.
constexpr const char *kHeaderBefore = "sms-job-progress 2";
constexpr size_t kRecordLimit = 1u << 20;

// Ours - the entry at `path` is a regular file of one name of our user.
bool Ours(const std::string &path)
{
    struct stat st{};
    return velt::platform::EntryStat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           st.st_uid == ::geteuid();
}

}  // namespace

SmsJobProgress::SmsJobProgress(std::string jobPath) : path_(PathFor(jobPath)) {}

SmsJobProgress::Loaded SmsJobProgress::Load()
{
    struct stat st{};
    if (velt::platform::EntryStat(path_, &st) != 0)
        return Loaded::kNone;
    if (!Ours(path_))
        return Loaded::kNotOurs;
    const int fd = velt::platform::EntryOpen(path_, O_RDONLY);
    if (fd < 0)
        return Loaded::kNone;
    std::string text;
    if (!velt::platform::ReadWholeDescriptor(fd, text, kRecordLimit))
        return Loaded::kNone;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || (line != kHeader && line != kHeaderBefore))
        return Loaded::kNotOurs;
    // Lines: "h <index> <code>" done with, "s <index>" handed over and its
    // result awaited, "o <index> <code>" a report owed, "r <index>" that
    // report made, "m 0" the job's summary made. A run before the summary
    // mark skips that line (an unknown kind): it would make the summary
    // again, as it always did.
    std::lock_guard<std::mutex> g(lock_);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        char kind = 0;
        size_t index = 0;
        if (!(fields >> kind >> index))
            continue;
        int code = 0;
        if (kind == 'h')
            done_[index] = fields >> code ? code : 0;
        else if (kind == 's')
            handed_.insert(index);
        else if (kind == 'o' && fields >> code)
            owed_[index] = code;
        else if (kind == 'r')
            owed_.erase(index);
        else if (kind == 'm')
            summaryMade_ = true;
    }
    for (const auto &[i, c] : done_)
        handed_.erase(i);
    return Loaded::kRead;
}

bool SmsJobProgress::Done(size_t index) const
{
    std::lock_guard<std::mutex> g(lock_);
    return done_.count(index) != 0;
}

size_t SmsJobProgress::DoneCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return done_.size();
}

std::map<size_t, int> SmsJobProgress::Outcomes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return done_;
}

bool SmsJobProgress::Unanswered(size_t index) const
{
    std::lock_guard<std::mutex> g(lock_);
    return handed_.count(index) != 0;
}

bool SmsJobProgress::MarkHanded(size_t index)
{
    std::lock_guard<std::mutex> g(lock_);
    if (done_.count(index))
        return true;
    // A mark not written is no mark: the number is not handed over, and a
    // later pass must not take it for one whose result died.
    const bool fresh = handed_.insert(index).second;
    if (WriteLocked())
        return true;
    const int error = errno;
    if (fresh)
        handed_.erase(index);
    errno = error;
    return false;
}

size_t SmsJobProgress::HandedCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return handed_.size();
}

bool SmsJobProgress::Unwritten() const
{
    std::lock_guard<std::mutex> g(lock_);
    return unwritten_;
}

void SmsJobProgress::Adopt(const SmsJobProgress &other)
{
    if (&other == this)
        return;
    std::scoped_lock g(lock_, other.lock_);
    done_ = other.done_;
    handed_ = other.handed_;
    owed_ = other.owed_;
    summaryMade_ = other.summaryMade_;
    unwritten_ = other.unwritten_;
}

bool SmsJobProgress::MarkDone(size_t index, int code)
{
    std::lock_guard<std::mutex> g(lock_);
    handed_.erase(index);
    done_[index] = code;
    return WriteLocked();
}

bool SmsJobProgress::Owes(size_t index, int code) const
{
    std::lock_guard<std::mutex> g(lock_);
    const auto owed = owed_.find(index);
    return !unwritten_ && owed != owed_.end() && owed->second == code && !handed_.count(index);
}

bool SmsJobProgress::MarkOutcome(size_t index, int code)
{
    std::lock_guard<std::mutex> g(lock_);
    handed_.erase(index);
    done_[index] = code;
    owed_[index] = code;
    return WriteLocked();
}

bool SmsJobProgress::MarkReported(size_t index)
{
    std::lock_guard<std::mutex> g(lock_);
    owed_.erase(index);
    return WriteLocked();
}

std::map<size_t, int> SmsJobProgress::Owed() const
{
    std::lock_guard<std::mutex> g(lock_);
    return owed_;
}

bool SmsJobProgress::MarkSummaryMade()
{
    std::lock_guard<std::mutex> g(lock_);
    summaryMade_ = true;
    return WriteLocked();
}

bool SmsJobProgress::SummaryMade() const
{
    std::lock_guard<std::mutex> g(lock_);
    return summaryMade_;
}

bool SmsJobProgress::WriteLocked()
{
    std::string text = std::string(kHeader) + "\n";
    for (const auto &[i, code] : done_)
        text += "h " + std::to_string(i) + " " + std::to_string(code) + "\n";
    for (size_t i : handed_)
        text += "s " + std::to_string(i) + "\n";
    for (const auto &[i, code] : owed_)
        text += "o " + std::to_string(i) + " " + std::to_string(code) + "\n";
    if (summaryMade_)
        text += "m 0\n";
    const bool written = velt::platform::ReplaceFileContents(path_, text, 0600);
    const int error = errno;
    unwritten_ = !written;
    errno = error;
    return written;
}

bool SmsJobProgress::RemoveFor(const std::string &jobPath)
{
    const std::string path = PathFor(jobPath);
    return Ours(path) && velt::platform::EntryUnlink(path) == 0;
}
