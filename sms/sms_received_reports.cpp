// sms_received_reports.cpp - the report mail and the log entry of a
// received SMS, owed in a record of their own (SmsReceivedStore) from the
// moment the SMS is routed until both are made: a full, read-only or
// refused in or temp folder, a stop or a kill in between leaves them to be
// made, once each, when the folder takes files again or at the next start.
#include "gateway/address_checks.h"
#include "platform/notifications/notifications.h"
#include "platform/telemetry/callhome.h"
#include "platform/unicode/utf8.h"
#include "service/service_log.h"
#include "service/status_interface.h"
#include "sms/gsm_services_thread.h"

#include <cerrno>

namespace {

// The texts this part logs.
constexpr const char *kNoRecord = "SmsThread: the record of a received SMS cannot be written in %s (erc: %d); "
                                  "its report waits in memory only until records can be written again";
constexpr const char *kRecordsAgain = "SmsThread: records of received SMS are written again";
constexpr const char *kMarkFailed = "SmsThread: the record [%s] of a received SMS cannot be marked (erc: %d); were "
                                    "the service stopped now, its %s would be made again";
constexpr const char *kNotRemoved = "SmsThread: the record [%s] of a received SMS owes nothing and cannot be "
                                    "removed (erc: %d); it is marked so, and the next start removes it";
constexpr const char *kResuming = "SmsThread: %zu received SMS of an earlier run still owe their report or log "
                                  "entry; they are made now";
constexpr const char *kSetAside = "SmsThread: %s";
constexpr const char *kNobodyToTell = "SmsThread: the SMS received from [%s] is logged, not reported: none of the "
                                      "users it was routed to has an address a report can go to";
constexpr const char *kRoutedToNobody = "SmsThread: the SMS received from [%s] is logged, not reported: it is "
                                        "routed to no user";
constexpr const char *kCouldNotLog = "CSMSDownloadThread::DoSMSWork _ Could not log entry. [1]";
constexpr const char *kReceivedCounter = "quorvel.sms.receivedtotal";

}  // namespace

void CGSMServicesThread::ReportReceived(const std::shared_ptr<SmsReceivedReport> &received)
{
    // Written down before anything is made: from here a stop or a kill
    // leaves the report and the log entry owed to the next start.
    if (!receivedStore_.Keep(*received)) {
        if (!receivedRecordsFailing_) {
            receivedRecordsFailing_ = true;
            ServiceLogError(kNoRecord, receivedStore_.Folder().c_str(), errno);
            log_->LogErrorA(kNoRecord, receivedStore_.Folder().c_str(), errno);
        }
    } else if (receivedRecordsFailing_) {
        receivedRecordsFailing_ = false;
        ServiceLogError(kRecordsAgain);
        log_->LogErrorA(kRecordsAgain);
    }
    MakeReceivedReportOrKeep(received);
    LogReceived(received);
}

void CGSMServicesThread::ResumeReceivedReports()
{
    std::vector<SmsReceivedReport> left = receivedStore_.Load([this](const std::string &line) {
        ServiceLogWarning(kSetAside, line.c_str());
        log_->LogWarningA(kSetAside, line.c_str());
    });
    if (left.empty())
        return;
    log_->LogInfoA(kResuming, left.size());
    for (SmsReceivedReport &record : left) {
        const auto received = std::make_shared<SmsReceivedReport>(std::move(record));
        if (received->reported && received->logged) {
            // A kill came after its last mark, before its removal.
            std::lock_guard<std::mutex> g(reportsLock_);
            ReceivedStepDone(*received);
            continue;
        }
        if (!received->reported)
            MakeReceivedReportOrKeep(received);
        if (!received->logged)
            LogReceived(received);
    }
}

void CGSMServicesThread::MakeReceivedReportOrKeep(const std::shared_ptr<SmsReceivedReport> &received)
{
    // A report to nobody can never be made: kept, it would hold up every
    // SMS report behind it, at every start. It is said once and owed no
    // more.
    if (received->users.empty() || !HasReportAddress(received->users)) {
        const char *why = received->users.empty() ? kRoutedToNobody : kNobodyToTell;
        ServiceLogWarning(why, received->number.c_str());
        log_->LogWarningA(why, received->number.c_str());
        std::lock_guard<std::mutex> g(reportsLock_);
        ReceivedReported(received);
        return;
    }
    // The report reads only the texts, which never change once recorded.
    const std::shared_ptr<const SmsReceivedReport> r = received;
    MakeReportOrKeep(
        nullptr,
        [this, r] {
            return CreateSmsReport(3, r->users.c_str(), nullptr, r->number.c_str(), r->status, r->text.c_str(),
                                   r->details, 0);
        },
        std::nullopt, received);
}

void CGSMServicesThread::LogReceived(const std::shared_ptr<SmsReceivedReport> &received)
{
    const std::u16string sender = velt::charset::Utf8ToUtf16(received->number);
    if (!LogSmsEntry(3, sender.c_str(), received->usersShown.c_str(), received->status.c_str(),
                     received->text.c_str(), received->details.c_str(), 0, 0, u""))
        parts_.status->Log(kCouldNotLog);
    callhome::TheCallHome().IncreaseCounter(kReceivedCounter);
    std::lock_guard<std::mutex> g(reportsLock_);
    received->logged = true;
    ReceivedStepDone(*received);
}

void CGSMServicesThread::ReceivedReported(const std::shared_ptr<SmsReceivedReport> &received)
{
    if (!received)
        return;
    received->reported = true;
    ReceivedStepDone(*received);
}

void CGSMServicesThread::ReceivedStepDone(const SmsReceivedReport &received)
{
    if (received.path.empty())
        return;
    if (received.reported && received.logged) {
        if (receivedStore_.Remove(received))
            return;
        // The record stays, marked as owing nothing: the next start only
        // removes it.
        log_->LogWarningA(kNotRemoved, received.path.c_str(), errno);
        if (!receivedStore_.Update(received))
            log_->LogWarningA(kMarkFailed, received.path.c_str(), errno, "log entry");
        return;
    }
    // The mark goes down before anything else is made: a kill after it
    // makes neither the report nor the log entry again.
    if (!receivedStore_.Update(received))
        log_->LogWarningA(kMarkFailed, received.path.c_str(), errno,
                          received.reported ? "report" : "log entry");
}

bool CGSMServicesThread::HasReportAddress(const std::u16string &users)
{
    std::u16string lengthAndParts;
    const std::u16string recipients = GetReportRecipient(users.c_str(), u"", lengthAndParts);
    for (const std::u16string &one : SplitRecipients(recipients))
        if (IsOneAddress(WithoutControlChars(one)))
            return true;
    return false;
}
