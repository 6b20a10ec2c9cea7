// sms_pending_reports.cpp - SMS reports that meet a passing fault of the
// machine (a full in or temp folder, an I/O error) are kept, with their job,
// and made again every period until they are made: a result is never
// dropped before its report is a job in the in folder.
#include "gateway/passing_faults.h"
#include "platform/core/lasterror.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_send_job.h"

bool CGSMServicesThread::MakeReportOrKeep(const std::shared_ptr<SmsJobFile> &file, std::function<int()> make)
{
    std::lock_guard<std::mutex> g(reportsLock_);
    if (!keptReports_.empty()) {
        // Earlier reports wait for room: this one waits behind them.
        keptReports_.push_back({file, std::move(make)});
        return true;
    }
    SetLastError(0);
    if (make())
        return true;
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
    keptReports_.push_back({file, std::move(make)});
    return true;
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
