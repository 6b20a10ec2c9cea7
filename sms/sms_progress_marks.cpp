// sms_progress_marks.cpp - the marks of the SMS jobs' progress records
// (sms_job_progress.h) as a fault of the machine: a mark that cannot be
// written (out full, read-only, failing) is an outage told of once as it
// starts and once as it ends in each log, and the numbers wait meanwhile; a
// job kept for it keeps what its record holds in memory for the pass that
// takes it again.
#include "helpers/error_text.h"
#include "platform/core/lasterror.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_job_progress.h"
#include "platform/files/shared_folders.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// The outage's lines, at the same level in every log, so that a log opened
// for warnings or errors only shows its end as well as its start.
constexpr const char *kMarksFail = "SmsThread: the progress of SMS jobs cannot be written: %s [%s]; no SMS is "
                                   "handed over nor reported until it can be";
constexpr const char *kMarksBack = "SmsThread: the progress of SMS jobs can be written again; the waiting SMS "
                                   "are handed over";

}  // namespace

bool CGSMServicesThread::Marked(bool written, const std::string &job)
{
    const int error = errno;
    std::lock_guard<std::mutex> g(marksLock_);
    if (written == !markOutage_)
        return written;
    markOutage_ = !written;
    if (written) {
        ServiceLogError("%s", kMarksBack);
        parts_.status->Log(kMarksBack);
        log_->LogErrorA("%s", kMarksBack);
    } else {
        const std::string why = velthlps::ErrorTextWithNumber(DWORD(Win32ErrorFromErrno(error)));
        ServiceLogError(kMarksFail, why.c_str(), job.c_str());
        parts_.status->Log(kMarksFail, why.c_str(), job.c_str());
        log_->LogErrorA(kMarksFail, why.c_str(), job.c_str());
    }
    errno = error;
    return written;
}

void CGSMServicesThread::HoldUnwrittenProgress(const std::string &path, const SmsJobProgress &progress)
{
    struct stat st{};
    if (!progress.Unwritten() || velt::platform::EntryStat(path, &st) != 0)
        return;
    auto held = std::make_unique<SmsJobProgress>(path);
    held->Adopt(progress);
    std::lock_guard<std::mutex> g(marksLock_);
    heldProgress_[path] = HeldProgress{uint64_t(st.st_dev), uint64_t(st.st_ino), std::move(held)};
}

bool CGSMServicesThread::AdoptHeldProgress(const std::string &path, SmsJobProgress &progress)
{
    std::lock_guard<std::mutex> g(marksLock_);
    const auto it = heldProgress_.find(path);
    if (it == heldProgress_.end())
        return false;
    struct stat st{};
    const bool same = velt::platform::EntryStat(path, &st) == 0 && uint64_t(st.st_dev) == it->second.device &&
                      uint64_t(st.st_ino) == it->second.inode;
    if (same)
        progress.Adopt(*it->second.progress);
    heldProgress_.erase(it);
    return same;
}
