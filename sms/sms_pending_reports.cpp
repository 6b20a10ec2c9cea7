// sms_pending_reports.cpp - SMS reports that meet a passing fault of the
// machine (a full in or temp folder, an I/O error) are kept, with their job,
// and made again every period until they are made: a result is never
// dropped before its report is a job in the in folder.
#include "gateway/passing_faults.h"
#include "platform/core/lasterror.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_numbers.h"
#include "sms/sms_send_job.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

void CGSMServicesThread::KeepOutcome(const std::shared_ptr<SmsJobFile> &file,
                                     const std::optional<SmsOutcome> &outcome)
{
    if (!file || !outcome || file->progress.MarkOutcome(outcome->index, outcome->code))
        return;
    log_->LogWarningA("CGSMServicesThread - the kept report of job [%s] cannot be written down (erc: %d); it is "
                      "made while the service runs",
                      file->path.c_str(), errno);
}

void CGSMServicesThread::OutcomeReported(const std::shared_ptr<SmsJobFile> &file,
                                         const std::optional<SmsOutcome> &outcome)
{
    if (!file || !outcome)
        return;
    if (file->progress.Owed().count(outcome->index)) {
        file->progress.MarkReported(outcome->index);
        return;
    }
    // The number's outcome is logged, archived and reported: a run that
    // takes the job again neither sends nor reports it again.
    if (!file->progress.MarkDone(outcome->index, outcome->code))
        log_->LogWarningA("CGSMServicesThread - the progress of job [%s] cannot be written (erc: %d); were the "
                          "service stopped now, its number would be sent again",
                          file->path.c_str(), errno);
}

bool CGSMServicesThread::MakeReportOrKeep(const std::shared_ptr<SmsJobFile> &file, std::function<int()> make,
                                          std::optional<SmsOutcome> outcome)
{
    std::lock_guard<std::mutex> g(reportsLock_);
    if (!keptReports_.empty()) {
        // Earlier reports wait for room: this one waits behind them.
        KeepOutcome(file, outcome);
        keptReports_.push_back({file, std::move(make), outcome});
        return true;
    }
    SetLastError(0);
    if (make()) {
        OutcomeReported(file, outcome);
        return true;
    }
    const HRESULT hr = HresultFromLastError();
    if (!IsPassingFault(hr))
        return false;
    if (!reportOutage_) {
        reportOutage_ = true;
        ServiceLogError("SmsThread: SMS reports cannot be made, err[0x%X] (%s); the results are kept and "
                        "reported once there is room again",
                        static_cast<unsigned>(hr), file ? file->path.c_str() : "");
        parts_.status->Log("SMS reports could not be made (disk full or failing); they are kept and made later.");
    }
    KeepOutcome(file, outcome);
    keptReports_.push_back({file, std::move(make), outcome});
    return true;
}

void CGSMServicesThread::MakeOwedReports(const std::string &numbers, const char16_t *sender,
                                         const char16_t *subject, const std::u16string &text)
{
    if (!currentJobFile_)
        return;
    const std::map<size_t, int> owed = currentJobFile_->progress.Owed();
    if (owed.empty())
        return;
    const std::vector<std::string> list = SmsJobNumbers(numbers);
    log_->LogInfoA("CGSMServicesThread::ProcessSMS - job [%s]: %zu reports kept by an earlier run are made",
                   currentJobFile_->path.c_str(), owed.size());
    const std::u16string from = sender ? sender : u"", about = subject ? subject : u"";
    for (const auto &[index, code] : owed) {
        if (index >= list.size())
            continue;
        const std::string number = list[index];
        const std::string status = code == 0 ? ResourceText(1101) : FailureStatus(code);
        const std::string details = code == 0 ? ResourceText(4159) : FailureDetails(code);
        const int type = code == 0 ? 2 : 1;
        if (!MakeReportOrKeep(currentJobFile_,
                              [this, type, from, about, number, status, text, details, code] {
                                  return CreateSmsReport(type, from.c_str(), about.c_str(), number.c_str(), status,
                                                         text.c_str(), details, code);
                              },
                              SmsOutcome{index, code}))
            parts_.status->Log("CGSMServicesThread - Could not create MTA report. [6]");
    }
}

void CGSMServicesThread::RetryKeptReports()
{
    size_t made = 0;
    std::deque<KeptReport> done;  // let go outside the lock: a job may go with them
    {
        std::lock_guard<std::mutex> g(reportsLock_);
        while (!keptReports_.empty()) {
            SetLastError(0);
            if (!keptReports_.front().make()) {
                const HRESULT hr = HresultFromLastError();
                if (IsPassingFault(hr))
                    break;  // still no room: the next period tries again
                parts_.status->Log("CGSMServicesThread - Could not create MTA report. [6]");
                log_->LogErrorA("CGSMServicesThread - a kept SMS report cannot be made (0x%X); it is dropped",
                                static_cast<unsigned>(hr));
            } else {
                ++made;
                OutcomeReported(keptReports_.front().file, keptReports_.front().outcome);
            }
            done.push_back(std::move(keptReports_.front()));
            keptReports_.pop_front();
        }
        if (keptReports_.empty() && reportOutage_) {
            reportOutage_ = false;
            ServiceLogInfo("SmsThread: SMS reports are made again (%zu kept reports made)", made);
        }
    }
}

void CGSMServicesThread::KeepJobsOfKeptReports()
{
    RetryKeptReports();
    std::deque<KeptReport> left;
    {
        std::lock_guard<std::mutex> g(reportsLock_);
        left.swap(keptReports_);
        reportOutage_ = false;
    }
    if (left.empty())
        return;
    for (KeptReport &r : left)
        if (r.file)
            r.file->keep = true;
    ServiceLogError("SmsThread: %zu SMS reports could not be made before the SMS thread stopped; their jobs stay "
                    "in out/sms",
                    left.size());
}
