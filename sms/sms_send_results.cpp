// sms_send_results.cpp - the handling of one SMS result, immediate (SMS
// thread) or late (receive thread): e-mail report or summary line, CSV log
// line, archive record and auto-route; and the shared report helpers.
#include "gateway/xml_archive_writer.h"
#include "helpers/hlp_c_ex.h"
#include "platform/core/lasterror.h"
#include "platform/core/localtime.h"
#include "platform/files/shared_folders.h"
#include "platform/notifications/notifications.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/reports_interface.h"
#include "service/resource_format.h"
#include "service/status_interface.h"
#include "service/utilities_interface.h"
#include "sms/gsm_services_thread.h"
#include "sms/sms_csv_line.h"
#include "sms/sms_send_job.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr DWORD kServerReportsSent = 0x2000000;
// Fresh names tried for a details file before its details wait for a
// later try.
constexpr int kDetailsFileAttempts = 8;
// A result the library gave up as it ended (the job, the number).
constexpr const char *kResultEndedWithService =
    "CGSMServicesThread::GSMSendComplete - job [%s]: the GSM service ended before the result of the SMS to [%s] "
    "came; the job stays and the next run reports that result as unknown";

std::string Narrow(const char16_t *text) { return text ? velt::charset::Utf16ToUtf8(text) : std::string(); }
std::u16string Wide(const std::string &text) { return velt::charset::Utf8ToUtf16(text); }

}  // namespace

int CGSMServicesThread::GetPartLength(const char16_t *text)
{
    const GsmSettings s = Settings();
    if (parts_.utilities && parts_.utilities->HasNonAsciiChars(text, s.neverNonAscii))
        return 70;
    if (!s.valid || s.charsPerPart == 0 || s.charsPerPart > 0x7fffffff)
        return 160;
    return int(s.charsPerPart);
}

bool CGSMServicesThread::LogSmsEntry(int kind, const char16_t *sender, const char16_t *recipient,
                                     const char *status, const char16_t *message, const char *details,
                                     int failureCode, LONG submissionType, const char16_t *extra)
{
    if (kind < 1 || kind > 3 || !message)
        return false;
    const long length = long(std::char_traits<char16_t>::length(message));
    const std::u16string info = Wide(details ? details : "");
    SmsArchiveRecord record;
    // Only a result without a failure is archived as a success.
    record.statusCode = (kind == 2 || kind == 3) && failureCode == 0 ? 1 : 0;
    record.info = info.c_str();
    record.totalCharacters = length;
    record.totalMessages = SmsPartCount(length, GetPartLength(message));
    record.messageText = message;
    record.submissionType = submissionType;
    if (kind == 3) {
        record.inboundSender = sender;
        record.inboundRecipients = recipient;
        ArchiveSMS(&record, kArchiveInbound);
    } else {
        record.outboundSender = sender;
        record.outboundRecipients = recipient;
        record.wsapiJobId = extra;
        ArchiveSMS(&record, kArchiveOutbound);
    }
    IZQLogger *logger = kind == 3 ? smsIn_ : smsOut_;
    if (!logger)
        return false;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::u16string line = SmsCsvLine(now, sender, recipient, status, message, details);
    return logger->WriteLine(line.c_str()) <= 0;
}

std::u16string CGSMServicesThread::ReportAddress(const std::u16string &user)
{
    std::u16string recipient = user;
    IZQUser *found = nullptr;
    if (parts_.users && SUCCEEDED(parts_.users->FindUser(user.c_str(), &found)) && found) {
        // The report is mail: it goes to the user's e-mail address when
        // user management has one (an identifier need not be an address),
        // else to the identifier.
        std::u16string id, email;
        if (SUCCEEDED(found->GetProperty(u"email", &email)) && !email.empty())
            recipient = email;
        else if (SUCCEEDED(found->GetIdentifier(&id)) && !id.empty())
            recipient = id;
        found->Release();
    }
    return recipient;
}

std::u16string CGSMServicesThread::GetReportRecipient(const char16_t *user, const char16_t *text,
                                                      std::u16string &lengthAndParts)
{
    // A received SMS names every user it was routed to, separated by
    // U+0001: each one is looked up, and the list keeps its form.
    std::u16string recipient;
    for (const std::u16string &one : SplitRecipients(user ? user : u"")) {
        if (!recipient.empty())
            recipient += kRecipientSeparator;
        recipient += ReportAddress(one);
    }
    if (parts_.reports)
        parts_.reports->SetInDir(parts_.config->GetInDir().c_str());
    const long length = text ? long(std::char_traits<char16_t>::length(text)) : 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%ld/%ld", length, SmsPartCount(length, GetPartLength(text)));
    lengthAndParts = Wide(buffer);
    return recipient;
}

int CGSMServicesThread::CreateSmsReport(int type, const char16_t *user, const char16_t *subject, const char *number,
                                        const std::string &status, const char16_t *text, const std::string &details,
                                        int failureCode)
{
    if (!parts_.reports)
        return 0;
    std::u16string lengthAndParts;
    const std::u16string recipient = GetReportRecipient(user, text, lengthAndParts);
    const std::u16string wStatus = Wide(status), wDetails = Wide(details);
    return parts_.reports->CreateSmsReport(type, recipient.c_str(), subject, wStatus.c_str(), wDetails.c_str(),
                                           text ? text : u"", lengthAndParts.c_str(), number, failureCode);
}

std::function<int()> CGSMServicesThread::ReportOf(int type, const SmsSendRecord *record, const std::string &status,
                                                  const char16_t *text, const std::string &details, int failureCode)
{
    // Everything the report needs is copied: it may be made after the
    // record has gone.
    const std::u16string sender = record->sender, subject = record->subject, body = text ? text : u"";
    const std::string number = record->number;
    return [this, type, sender, subject, body, number, status, details, failureCode] {
        return CreateSmsReport(type, sender.c_str(), subject.c_str(), number.c_str(), status, body.c_str(), details,
                               failureCode);
    };
}

void CGSMServicesThread::CreateSummaryReport(SmsSendRecord *record, bool sent, const std::string &status,
                                             const char16_t *text, const std::string &details, int failureCode)
{
    SmsSendJob *job = SmsSendJob::FromRecord(record);
    CSmsState *state = job->state;
    if (!state)
        return;
    if (!sent)
        AddSummaryFailure(state, record->number, status, details, failureCode);
    // The outcome is counted: a run that takes the job again counts it from
    // the progress record instead of sending the number again (and writes
    // its details again when they were not yet written).
    NumberDone(record, sent ? 0 : failureCode);
    // Every result counts, even one whose details wait: the last one must
    // still make the summary, which writes them first.
    if (state->pending.fetch_sub(1) != 1)
        return;
    FinishSummary(state, job->file, record->sender, record->subject, text);
}

void CGSMServicesThread::AddSummaryFailure(CSmsState *state, const char *number, const std::string &status,
                                           const std::string &details, int failureCode)
{
    std::lock_guard<std::mutex> g(state->lock);
    ++state->failures;
    state->unknown += failureCode == kResultUnknown;
    // Details that cannot be written now (no room, the in folder not
    // writable) wait in the state: the summary writes them before it is
    // made, and waits for them (see FinishSummary). While earlier details
    // wait, these wait behind them untried.
    const bool earlierWait = !state->unwritten.empty();
    state->unwritten.push_back({number ? number : "", status, details, failureCode});
    if (!earlierWait && !WriteUnwrittenDetails(state))
        return;  // they wait in the state: the summary writes them before it is made
}

bool CGSMServicesThread::WriteUnwrittenDetails(CSmsState *state)
{
    // Details go only into the file made for them; once it has been
    // replaced, the failures are counted without their details.
    if (state->detailsReplaced || !parts_.reports) {
        state->unwritten.clear();
        return true;
    }
    if (state->unwritten.empty())
        return true;
    const std::string inDir = parts_.config->GetInDir();
    parts_.reports->SetInDir(inDir.c_str());
    if (state->detailsFile.empty() && !MakeDetailsFile(inDir, state))
        return false;
    if (!DetailsFileKept(state)) {
        state->unwritten.clear();
        return true;
    }
    while (!state->unwritten.empty()) {
        const SmsFailureDetails &failure = state->unwritten.front();
        const std::u16string wStatus = Wide(failure.status), wDetails = Wide(failure.details);
        const off_t before = state->DetailsSize();
        SetLastError(0);
        if (!parts_.reports->ContinueSmsSummaryReport(state->detailsFile.c_str(), wStatus.c_str(),
                                                      wDetails.c_str(), failure.number.c_str(), before > 0,
                                                      failure.code)) {
            // What an append left half-way goes: the next try writes these
            // details whole, once.
            const DWORD error = GetLastError();
            state->CutDetailsBack(before);
            SetLastError(error ? error : ERROR_INVALID_FUNCTION);
            return false;
        }
        state->unwritten.erase(state->unwritten.begin());
    }
    return true;
}

void CGSMServicesThread::FinishSummary(CSmsState *state, const std::shared_ptr<SmsJobFile> &file,
                                       const char16_t *sender, const char16_t *subject, const char16_t *text)
{
    long failures;
    {
        std::lock_guard<std::mutex> g(state->lock);
        failures = state->failures;
    }
    if (failures == 0 && !(ServerFlags() & kServerReportsSent)) {
        log_->LogInfoA("CGSMServicesThread::CreateSummaryReport - report not enabled (all transmissions succeeded)");
        return;
    }
    if (!parts_.reports)
        return;
    std::u16string lengthAndParts;
    const std::u16string recipient = GetReportRecipient(sender, text, lengthAndParts);
    // The summary may have to wait (no room, the in folder not writable):
    // it keeps the state, and with it the details file and the details not
    // yet written, until it is made.
    state->AddRef();
    std::shared_ptr<CSmsState> held(state, [](CSmsState *s) { s->Release(); });
    const std::u16string about = subject ? subject : u"", body = text ? text : u"";
    auto make = [this, held, file, recipient, about, body, lengthAndParts] {
        std::lock_guard<std::mutex> g(held->lock);
        // Every failure is in the details file before the summary names
        // it; the summary names the file only while the entry there is
        // still the file the failures were written to: it never carries
        // what someone else put in its place.
        if (!WriteUnwrittenDetails(held.get()))
            return 0;
        const std::string detailsFile =
            !held->detailsFile.empty() && DetailsFileKept(held.get()) ? held->detailsFile : std::string();
        const int made = parts_.reports->CreateSmsSummary(recipient.c_str(), about.c_str(), body.c_str(),
                                                          lengthAndParts.c_str(), int(held->total),
                                                          int(held->failures - held->unknown), int(held->unknown),
                                                          detailsFile.c_str());
        if (!made)
            return 0;
        const DWORD error = GetLastError();
        // A run that takes the job again (a kill before its removal) makes
        // no second summary.
        if (file)
            Marked(file->progress.MarkSummaryMade(), file->path);
        if (!held->DropDetailsFile())
            log_->LogWarningA("CGSMServicesThread::CreateSummaryReport - [%s] is no longer the report details file; "
                              "left as it is",
                              held->detailsFile.c_str());
        SetLastError(error);
        return made;
    };
    MakeReportOrKeep(file, std::move(make));
}

void CGSMServicesThread::ResumeSummary(CSmsState *state, const std::vector<std::string> &list,
                                       const SmsJobProgress &progress)
{
    for (const auto &[index, code] : progress.Outcomes())
        if (code != 0 && index < list.size())
            AddSummaryFailure(state, list[index].c_str(), FailureStatus(code), FailureDetails(code), code);
}

bool CGSMServicesThread::MakeDetailsFile(const std::string &inDir, CSmsState *state)
{
    // A new file of its own, never an entry that holds the name already
    // (another file, a link or a FIFO put there): a few fresh names are
    // tried before the details are given up.
    velthlps::hlp_c_ex helper;
    for (int attempt = 0; attempt < kDetailsFileAttempts; ++attempt) {
        char name[261] = {0}, path[261] = {0};
        if (!helper.generatefilenameA(inDir.c_str(), "txt", name, sizeof name, path, sizeof path,
                                      kSummaryDetailsPrefix)) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        const int fd = velt::platform::EntryOpen(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            state->HoldDetailsFile(path, fd);
            return true;
        }
        // No room, a read-only folder, no right to write: the details wait
        // and the summary with them, which tells of that once.
        if (errno != EEXIST || attempt + 1 == kDetailsFileAttempts) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    return false;
}

bool CGSMServicesThread::DetailsFileKept(CSmsState *state)
{
    if (state->detailsReplaced)
        return false;
    if (state->DetailsFileIsOurs())
        return true;
    state->detailsReplaced = true;
    log_->LogWarningA("CGSMServicesThread::CreateSummaryReport - the report details file [%s] was replaced or "
                      "removed by someone else; the summary reports the failures without their details",
                      state->detailsFile.c_str());
    return false;
}

bool CGSMServicesThread::ResultEndedWithTheService(SmsSendRecord *record)
{
    SmsSendJob *job = SmsSendJob::FromRecord(record);
    if (!job->endedWithService || record->testMode)
        return false;
    if (!job->file) {
        // No job to keep it in: its sender hears now that its result is
        // not known.
        record->result = uint32_t(kResultUnknown);
        return false;
    }
    // The SMS was handed over and may well reach the phone: it is neither
    // "not sent" nor sent again. Its job stays, its progress record naming
    // it handed over, and the run that takes the job again reports it as
    // "Result unknown", as after a kill.
    job->file->keep = true;
    log_->LogWarningA(kResultEndedWithService, job->file->path.c_str(), record->number);
    LowerQueued();
    return true;
}

void CGSMServicesThread::ProcessSentSMS(const char16_t *text, SmsSendRecord *record)
{
    if (!record || !parts_.status) {
        log_->LogErrorA("CGSMServicesThread::ProcessSentSMS - Invalid Parameter(s)");
        return;
    }
    if (record->result == 0)
        SuccessfullySentSMS(text, record);
    else
        FailedToSendSMS(text, record);
    LowerQueued();
}

void CGSMServicesThread::SuccessfullySentSMS(const char16_t *text, SmsSendRecord *record)
{
    if (!record)
        return;
    if (record->testMode) {
        lib_->ExecuteCommand(2, "2", 0);
        return;
    }
    const std::string status = ResourceText(1101);
    const std::string details = ResourceText(4159);
    // The CSV line and the archive record come first: the report, or the
    // progress mark, that follows says the number is done with, and a kill
    // between them makes a second line rather than none.
    const std::u16string number = Wide(record->number);
    if (!LogSmsEntry(2, record->sender, number.c_str(), status.c_str(), text ? text : u"", details.c_str(), 0,
                     LONG(record->submissionType), record->customString))
        log_->LogErrorA("CGSMServicesThread::SuccessfullySentSMS - Could not log entry. [5]");
    CSmsState *state = SmsSendJob::FromRecord(record)->state;
    if (!state) {
        if (ServerFlags() & kServerReportsSent) {
            log_->LogInfoA("CGSMServicesThread::SuccessfullySentSMS - SMS transmission report delivery enabled");
            MakeReportOrKeep(SmsSendJob::FromRecord(record)->file, ReportOf(2, record, status, text, details, 0),
                             OutcomeOf(record, 0));
        } else {
            log_->LogInfoA("CGSMServicesThread::SuccessfullySentSMS - SMS transmission report delivery not enabled");
            NumberDone(record, 0);
        }
    } else if (!state->noReports) {
        CreateSummaryReport(record, true, status, text, details, 0);
    } else {
        state->pending.fetch_sub(1);
        NumberDone(record, 0);
    }
    const GsmSettings s = Settings();
    const std::string user = Narrow(record->sender);
    if (!routes_.StoreRoute(record->number, user, s.routeLifetimeMinutes, Now(),
                            [this](const std::string &a, const std::string &b) {
                                return NumbersMatch(a.c_str(), b.c_str());
                            }))
        log_->LogWarningA("CGSMServicesThread::StoreAutoRoutes - %s", routes_.LastError().c_str());
}

std::string CGSMServicesThread::FailureStatus(int code)
{
    return ResourceText(code == kResultUnknown ? 1102 : 1100);
}

std::string CGSMServicesThread::FailureDetails(int code)
{
    const UINT detailsId = code == kResultUnknown                           ? 4161
                           : (code == 122 || code == 100 || code == 104) ? 59000
                           : code == 123                                   ? 59001
                                                                           : 4158;
    return FormatWithText(ResourceText(detailsId), "");
}

void CGSMServicesThread::NumberDone(const SmsSendRecord *record, int code)
{
    const SmsSendJob *job = SmsSendJob::FromRecord(const_cast<SmsSendRecord *>(record));
    if (job->file)
        OutcomeReported(job->file, SmsOutcome{job->index, code});
}

std::optional<SmsOutcome> CGSMServicesThread::OutcomeOf(const SmsSendRecord *record, int code)
{
    const SmsSendJob *job = SmsSendJob::FromRecord(const_cast<SmsSendRecord *>(record));
    if (!job->file)
        return std::nullopt;
    return SmsOutcome{job->index, code};
}

void CGSMServicesThread::FailedToSendSMS(const char16_t *text, SmsSendRecord *record)
{
    if (!record)
        return;
    if (record->testMode) {
        lib_->ExecuteCommand(2, "1", 0);
        return;
    }
    const int code = int(record->result);
    const std::string status = FailureStatus(code);
    const std::string details = FailureDetails(code);
    // Logged before the report, as a sent SMS is.
    const std::u16string number = Wide(record->number);
    if (!LogSmsEntry(1, record->sender, number.c_str(), status.c_str(), text ? text : u"", details.c_str(), code,
                     LONG(record->submissionType), record->customString))
        parts_.status->Log("CGSMServicesThread::FailedToSendSMS - Could not log entry. [4]");
    CSmsState *state = SmsSendJob::FromRecord(record)->state;
    if (!state) {
        MakeReportOrKeep(SmsSendJob::FromRecord(record)->file, ReportOf(1, record, status, text, details, code),
                         OutcomeOf(record, code));
    } else if (!state->noReports) {
        CreateSummaryReport(record, false, status, text, details, code);
    } else {
        state->pending.fetch_sub(1);
        NumberDone(record, code);
    }
}
