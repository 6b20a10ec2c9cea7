// sms_pending_reports.cpp - SMS reports that cannot be made now (a full,
// read-only or failing in or temp folder, no right to write there) are
// kept, with their job or the record of their received SMS, and made again
// every period until they are made: a result is never dropped before its
// report is a job in the in folder, whatever the failure, and the job (or
// the record) stays meanwhile. The outage is told of once when it starts
// and once when it ends, in the service log, the status log and the SMS
// thread's log. Only a report the report generator says can never be made
// (no address to send it to, no template) is given up, with a line: kept,
// it would hold up every report behind it. A number's single report is
// written down as owed in its job's progress record before it is made; while
// that mark cannot be written the report waits as a kept one does.
#include "gateway/passing_faults.h"   // FaultText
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

namespace {

// The outage's lines: its start (the error, then the job) and its end (the
// number of kept reports made), in each log.
constexpr const char *kOutageStarts = "SmsThread: SMS reports cannot be made, err[0x%X] (%s); the results are "
                                      "kept and reported once the in folder takes them again";
constexpr const char *kOutageStartsStatus = "SMS reports could not be made (in or temp full, read-only or failing); "
                                            "they are kept and made later.";
constexpr const char *kOutageEnds = "SmsThread: SMS reports are made again (%zu kept reports made)";
constexpr const char *kOutageEndsStatus = "SMS reports are made again.";
// Reports still waiting when the thread stops: those of jobs (their jobs
// stay), the mails of received SMS (their records stay), and those of
// received SMS whose record could not be written (nothing keeps them).
constexpr const char *kKeptAtStop = "SmsThread: %zu SMS reports could not be made before the SMS thread stopped; "
                                    "their jobs stay in out/sms";
constexpr const char *kNeverMade = "SmsThread: the report of [%s] can never be made (%s); it is not made";
constexpr const char *kRecordedAtStop = "SmsThread: %zu mails of received SMS could not be made before the SMS "
                                        "thread stopped; their records stay in %s and the next start makes them";
constexpr const char *kLostAtStop = "SmsThread: %zu mails of received SMS could not be made before the SMS thread "
                                    "stopped; they are lost";

// NeverMade - whether a failed report's cause (the last error its maker
// left) is the report's own, lasting one: the report generator leaves
// ERROR_INVALID_DATA for a report it can never make (no recipient, no
// template or settings). Anything else (a folder full, read-only, refused
// or missing, a failure that names no cause) is waited out.
bool NeverMade(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA); }

}  // namespace

void CGSMServicesThread::GiveUpReport(const KeptReport &report, HRESULT hr)
{
    const std::string job = report.file       ? report.file->path
                            : report.received ? report.received->path
                                              : std::string("(a received SMS)");
    const std::string why = FaultText(hr);
    ServiceLogError(kNeverMade, job.c_str(), why.c_str());
    log_->LogErrorA(kNeverMade, job.c_str(), why.c_str());
    OutcomeReported(report.file, report.outcome);
    ReceivedReported(report.received);
}

bool CGSMServicesThread::OutcomeOwed(const std::shared_ptr<SmsJobFile> &file,
                                     const std::optional<SmsOutcome> &outcome)
{
    // A mark that cannot be written is the outage of progress marks, told
    // of once; the report waits until the mark is written. One written
    // already (a report kept, or owed by an earlier run) is not written
    // again, and says nothing of the outage.
    if (!file || !outcome || file->progress.Owes(outcome->index, outcome->code))
        return true;
    return Marked(file->progress.MarkOutcome(outcome->index, outcome->code), file->path);
}

void CGSMServicesThread::OutcomeReported(const std::shared_ptr<SmsJobFile> &file,
                                         const std::optional<SmsOutcome> &outcome)
{
    if (!file || !outcome)
        return;
    if (file->progress.Owed().count(outcome->index)) {
        Marked(file->progress.MarkReported(outcome->index), file->path);
        return;
    }
    // A number without a report of its own (NumberDone): its outcome is
    // logged and archived, and a run that takes the job again neither sends
    // nor reports it again. A mark that
    // cannot be written is an outage told of once (no number is handed over
    // meanwhile); the job's record in memory still holds it.
    Marked(file->progress.MarkDone(outcome->index, outcome->code), file->path);
}

void CGSMServicesThread::MakeReportOrKeep(const std::shared_ptr<SmsJobFile> &file, std::function<int()> make,
                                          std::optional<SmsOutcome> outcome,
                                          std::shared_ptr<SmsReceivedReport> received)
{
    std::lock_guard<std::mutex> g(reportsLock_);
    // The outcome is written down as owed before the report is made: a kill
    // after the mark makes the report from the record with this outcome.
    // The one window left is between the report and its "made" mark (see
    // OutcomeReported): a kill there makes the report once more.
    const bool owed = OutcomeOwed(file, outcome);
    if (keptReports_.empty() && owed) {
        SetLastError(0);
        if (make()) {
            OutcomeReported(file, outcome);
            ReceivedReported(received);
            return;
        }
        const HRESULT hr = HresultFromLastError();
        if (NeverMade(hr)) {
            GiveUpReport({file, std::move(make), outcome, std::move(received)}, hr);
            return;
        }
        ReportOutageStarts(hr, file ? file->path : received ? received->path : std::string());
    }
    // The report waits, behind those kept before it (or for its mark).
    keptReports_.push_back({file, std::move(make), outcome, std::move(received)});
}

void CGSMServicesThread::ReportOutageStarts(HRESULT hr, const std::string &job)
{
    if (reportOutage_)
        return;
    reportOutage_ = true;
    ServiceLogError(kOutageStarts, static_cast<unsigned>(hr), job.c_str());
    parts_.status->Log(kOutageStartsStatus);
    log_->LogErrorA(kOutageStarts, static_cast<unsigned>(hr), job.c_str());
}

void CGSMServicesThread::ReportOutageEnds(size_t made)
{
    if (!reportOutage_)
        return;
    reportOutage_ = false;
    ServiceLogError(kOutageEnds, made);
    parts_.status->Log(kOutageEndsStatus);
    log_->LogErrorA(kOutageEnds, made);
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
        MakeReportOrKeep(currentJobFile_,
                         [this, type, from, about, number, status, text, details, code] {
                             return CreateSmsReport(type, from.c_str(), about.c_str(), number.c_str(), status,
                                                    text.c_str(), details, code);
                         },
                         SmsOutcome{index, code});
    }
}

void CGSMServicesThread::RetryKeptReports()
{
    size_t made = 0;
    std::deque<KeptReport> done;  // let go outside the lock: a job may go with them
    {
        std::lock_guard<std::mutex> g(reportsLock_);
        while (!keptReports_.empty()) {
            // Whatever keeps the first one from being made (no room, a
            // read-only folder, no right to write) most likely keeps the
            // rest too: the next period tries again, in the same order. A
            // report whose outcome cannot be marked owed is not made yet.
            if (!OutcomeOwed(keptReports_.front().file, keptReports_.front().outcome))
                break;
            SetLastError(0);
            if (!keptReports_.front().make()) {
                const HRESULT hr = HresultFromLastError();
                if (!NeverMade(hr))
                    break;
                GiveUpReport(keptReports_.front(), hr);
            } else {
                ++made;
                OutcomeReported(keptReports_.front().file, keptReports_.front().outcome);
                ReceivedReported(keptReports_.front().received);
            }
            done.push_back(std::move(keptReports_.front()));
            keptReports_.pop_front();
        }
        if (keptReports_.empty())
            ReportOutageEnds(made);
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
    size_t kept = 0, recorded = 0;
    for (KeptReport &r : left)
        if (r.file) {
            r.file->keep = true;
            ++kept;
        } else if (r.received && !r.received->path.empty()) {
            ++recorded;
        }
    if (kept > 0)
        ServiceLogError(kKeptAtStop, kept);
    if (recorded > 0)
        ServiceLogError(kRecordedAtStop, recorded, receivedStore_.Folder().c_str());
    // The mail of a received SMS whose record could not be written has
    // nothing to wait in: it is lost, and said to be.
    if (kept + recorded < left.size())
        ServiceLogError(kLostAtStop, left.size() - kept - recorded);
}
