// reports.cpp - CReports: report mail through the notifications library.
// The administration messages are in admin_message.cpp.
#include "gateway/reports.h"

#include "gateway/address_checks.h"
#include "gateway/passing_faults.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/files/shared_folders.h"
#include "platform/notifications/notifications.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/lintrel_app.h"
#include "service/process_statics.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/status_interface.h"

#include <ctime>
#include <sys/stat.h>

namespace {

constexpr int kReportMail = 5;        // the report type of every report mail
constexpr int kSummaryMail = 9;       // ... and of the SMS summary
constexpr size_t kHeadlineLimit = 1023;
constexpr char kInitFailed[] = "CReports::CreateReport:: Error in init notification email.";

// How an outage of report making is told: once as it starts, with the text
// of the step that failed, and once as the next report is made.
const OutageTexts kReportOutage = {
    "CReports: %s stopped: %s [%s], %s; a report owed is made once its maker tries again",
    "%s",
    "CReports: %s goes on: reports are made again",
    "Report mail is made again.",
};

std::u16string Wide(const char *ansi) { return velt::charset::Utf8ToUtf16(ansi ? ansi : ""); }
std::u16string Text(const char16_t *text) { return text ? text : u""; }

// KeepFault - leave the cause of a failed step as the thread's last error,
// so a caller can tell a passing fault of the machine (a full disk) from a
// report that can never be made; any other failure leaves ERROR_INVALID_DATA.
void KeepFault(HRESULT hr)
{
    if ((static_cast<DWORD>(hr) & 0xFFFF0000u) == 0x80070000u)
        SetLastError(static_cast<DWORD>(hr) & 0xFFFFu);
    else if (hr == E_OUTOFMEMORY)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    else if (hr == STG_E_MEDIUMFULL)
        SetLastError(ERROR_DISK_FULL);
    else
        SetLastError(ERROR_INVALID_DATA);
}

// TemplateFor - the template of a report type; null for an unknown type.
const char16_t *TemplateFor(int type, const NotificationData &record)
{
    switch (type) {
    case 0: return u"mtaerror.fbt";
    case 1: return int(record.failureCode) == kSmsResultUnknown ? u"sms_unknown.fbt" : u"sms_error.fbt";
    case 2: return record.failureCode ? u"sms_sent_fails.fbt" : u"sms_sent_success.fbt";
    case 3: return record.failureCode ? u"fax_recv_fails.fbt" : u"sms_recv_success.fbt";
    case 4: return u"admin.fbt";
    case 5: return u"sms_summarysent.fbt";
    default: return nullptr;
    }
}

/*
 * ReportRecipients - the recipients a report may go to. Only the report of
 * a received SMS (type 3) goes to a list: the users the SMS routing found in
 * the user table, separated by U+0001. Every other report answers one
 * address. Each entry loses its control characters, and one that is still
 * not a single address is left out, logged: text from a mail never makes a
 * report go to addresses of its own choosing.
 */
std::u16string ReportRecipients(int type, const char16_t *recipient)
{
    const std::u16string text = recipient ? recipient : u"";
    std::vector<std::u16string> entries;
    if (type == 3)
        entries = SplitRecipients(text);
    else
        entries.push_back(text);
    std::u16string kept;
    for (const std::u16string &entry : entries) {
        std::u16string address = WithoutControlChars(entry);
        if (address.empty())
            continue;
        if (!IsOneAddress(address)) {
            ServiceLogWarning("CReports::CreateReport _ recipient left out, not a single address[%s]",
                              velt::charset::Utf16ToUtf8(address).c_str());
            continue;
        }
        if (!kept.empty())
            kept += kRecipientSeparator;
        kept += address;
    }
    return kept;
}

std::u16string Decimal(int value)
{
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

std::u16string LoadResourceText(UINT id)
{
    std::string text;
    LoadServiceString(id, text);
    return velt::charset::Utf8ToUtf16(text);
}

std::u16string FormatTexts(const std::u16string &format, std::initializer_list<std::u16string> texts)
{
    std::u16string out;
    auto next = texts.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next != texts.end())
                out += *next++;
            ++i;
        } else if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

CReports::CReports(IStatusInterface *status, CMtaConfig *config, IUtilities *utilities)
    : m_status(status), m_config(config), m_utilities(utilities), m_outage("report mail", 0, 0, kReportOutage)
{
}

CReports::~CReports() = default;

/*
 * StepFailed - a step that failed on a fault of the machine (a full or
 * read-only folder, no descriptors) is one outage, told once however often
 * the makers of reports try again; any other failure is the report's own
 * and told each time.
 */
void CReports::StepFailed(const char *text, HRESULT hr, const std::u16string &folder)
{
    if (!IsOwnWriteFault(hr)) {
        StatusLog(text);
        return;
    }
    std::lock_guard<std::mutex> hold(m_outageLock);
    m_outage.Fault(0, text, velt::charset::Utf16ToUtf8(folder), hr, m_status);
}

// Made - a report was made: an outage of report making ends.
void CReports::Made()
{
    std::lock_guard<std::mutex> hold(m_outageLock);
    m_outage.Cleared();
}

NotificationData CReports::NewReportRecord()
{
    NotificationData record;
    record.number88 = 1;
    record.installMode = -1;
    record.creationTime = static_cast<int64_t>(std::time(nullptr));
    return record;
}

INotification *CReports::NewNotification() { return GetNewNotification(); }

void CReports::FreeNotification(INotification *notification) { DeleteNotification(notification); }

CMtaConfig *CReports::Config() const { return m_config ? m_config : dynamic_cast<CMtaConfig *>(GetMtaConfig()); }

IUtilities *CReports::Utilities() const { return m_utilities ? m_utilities : GetUtilities(); }

void CReports::StatusLog(const char *text)
{
    if (m_status)
        m_status->Log("%s", text);
}

void CReports::SetInDir(const char *folder)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_inDir = folder ? folder : "";
}

int CReports::LoadReportSettings(NotificationData *record)
{
    CMtaConfig *config = Config();
    if (!record || !config)
        return 0;
    record->pop3Server = Wide(config->GetPop3Server().c_str());
    record->serverSender = Wide(config->GetServerSender().c_str());
    record->pop3Mailbox = Wide(config->GetPop3Mailbox().c_str());
    record->faxDomain = Wide(config->GetDomainFax().c_str());
    record->smsDomain = Wide(config->GetDomainSMS().c_str());
    record->installMode = config->m_installMode.load();
    record->noLoopHeaders = static_cast<DWORD>(config->m_noLoopHeaders.load());
    record->noQuotedAddressSpec = static_cast<DWORD>(config->m_noQuotedAddressSpec.load());
    std::string inDir;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        inDir = m_inDir;
    }
    record->inFolder = Wide((inDir.empty() ? config->GetInDir() : inDir).c_str());
    return 1;
}

/*
 * CreateReport - the notification is always given back; the result is that
 * of the last step run.
 */
int CReports::CreateReport(int type, const char16_t *sender, const char16_t *recipient, const char16_t *,
                           NotificationData *record, const char *ansiText, int)
{
    if (!record)
        return 0;
    const char16_t *templateName = TemplateFor(type, *record);
    if (!templateName) {
        StatusLog("CReports::CreateReport _ Cannot create unsupported report type.");
        KeepFault(E_FAIL);
        return 0;
    }
    const std::u16string recipients = ReportRecipients(type, recipient);
    if (recipients.empty()) {
        StatusLog("CReports::CreateReport _ No recipient for the report, not sent.");
        KeepFault(E_FAIL);
        return 0;
    }
    record->reportType() = type == 5 ? kSummaryMail : kReportMail;
    if (!LoadReportSettings(record)) {
        StatusLog("CReports::CreateReport _ Cannot load config details for reporting.");
        KeepFault(E_FAIL);
        return 0;
    }
    if (ansiText)
        record->reportText() = Wide(ansiText);
    if (sender) {
        record->senderDisplay = sender;
    } else if (CMtaConfig *config = Config()) {
        record->senderDisplay = config->GetReportsSender().c_str();
    }
    record->recipient = recipients;
    record->kind = NOTIFICATION_KIND_REPORT;

    INotification *notification = NewNotification();
    if (!notification) {
        StepFailed(kInitFailed, E_OUTOFMEMORY, record->inFolder);
        KeepFault(E_OUTOFMEMORY);
        return 0;
    }
    int result = 0;
    HRESULT hr = S_OK;
    if ((hr = notification->Init(record, templateName, 1)) != S_OK)
        StepFailed(kInitFailed, hr, record->inFolder);
    else if ((hr = notification->Prepare()) != S_OK)
        StepFailed("CReports::CreateReport:: Error in preparing notification email.", hr, record->inFolder);
    else if ((hr = notification->Queue()) != S_OK)
        StepFailed("CReports::CreateReport:: Error in queueing notification email.", hr, record->inFolder);
    else
        result = 1;
    FreeNotification(notification);
    if (result)
        Made();
    else
        KeepFault(hr);
    return result;
}

int CReports::CreateSmsReport(int type, const char16_t *recipient, const char16_t *subject, const char16_t *text1,
                              const char16_t *text2, const char16_t *text3, const char16_t *text4,
                              const char *ansiNumber, int failureCode)
{
    std::u16string number = Wide(ansiNumber).substr(0, 511);
    std::u16string subjectText = Text(subject);
    std::u16string headline;
    switch (type) {
    case 1:
        headline = FormatTexts(LoadResourceText(failureCode == kSmsResultUnknown ? 230 : 227), {subjectText, number});
        break;
    case 2: headline = FormatTexts(LoadResourceText(225), {subjectText, number}); break;
    case 3: headline = FormatTexts(LoadResourceText(228), {number}); break;
    default: return 0;
    }
    NotificationData record = NewReportRecord();
    record.text1 = Text(text1);
    record.text2 = Text(text2);
    record.text3648 = Text(text3);
    record.text3656 = Text(text4);
    record.text3664 = number;
    record.failureCode = static_cast<DWORD>(failureCode);
    record.headline = headline.substr(0, velt::charset::Utf16CutLength(headline, kHeadlineLimit));
    return CreateReport(type, u"SMS", recipient, subjectText.c_str(), &record, ansiNumber ? ansiNumber : "", 0);
}

int CReports::CreateGenericReport(int type, const char16_t *sender, const char16_t *recipient,
                                  const char16_t *ignored, const char16_t *text1, const char16_t *text2)
{
    NotificationData record = NewReportRecord();
    record.text1 = Text(text1);
    record.text2 = Text(text2);
    return CreateReport(type, sender, recipient, ignored, &record, nullptr, 0);
}

int CReports::CreateSmsSummaryReport(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                                     const char16_t *text2, int total, int failed, const char *ansiText)
{
    return CreateSmsSummary(recipient, name, text1, text2, total, failed, 0, ansiText);
}

int CReports::CreateSmsSummary(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                               const char16_t *text2, int total, int failed, int unknown, const char *ansiText)
{
    NotificationData record = NewReportRecord();
    std::u16string headline = FormatTexts(LoadResourceText(229), {Text(name)});
    record.headline = headline.substr(0, velt::charset::Utf16CutLength(headline, kHeadlineLimit));
    record.totalAll = Decimal(total);
    record.totalSent = Decimal(total - failed - unknown);
    record.totalFailed = Decimal(failed);
    record.totalUnknown = Decimal(unknown);
    record.text3648 = Text(text1);
    record.text3656 = Text(text2);
    record.summaryText = Wide(ansiText);
    return CreateReport(5, u"Reports", recipient, record.headline.c_str(), &record, nullptr, 0);
}

/*
 * ContinueSmsSummaryReport - each step runs only when the one before it
 * succeeded, so a failure never appends a file another report left behind.
 */
int CReports::ContinueSmsSummaryReport(const char *summaryFile, const char16_t *text1, const char16_t *text2,
                                       const char *ansiText, BOOL, int failureCode)
{
    NotificationData record = NewReportRecord();
    std::u16string number = Wide(ansiText);
    record.text1 = Text(text1);
    record.text2 = Text(text2);
    record.text3664 = number.substr(0, velt::charset::Utf16CutLength(number, 511));
    record.failureCode = static_cast<DWORD>(failureCode);
    record.kind = NOTIFICATION_KIND_SUMMARY_DETAILS;
    if (!LoadReportSettings(&record)) {
        StatusLog("CReports::ContinueSmsSummaryReport:: Error in init notification email.");
        return 0;
    }
    INotification *notification = NewNotification();
    if (!notification) {
        StatusLog("CReports::ContinueSmsSummaryReport:: Error in init notification email.");
        return 0;
    }
    int result = 0;
    std::u16string mailFile;
    struct stat st {};
    HRESULT hr = S_OK;
    if ((hr = notification->Init(&record, u"sms_summarysent_details.fbt", 1)) != S_OK) {
        StepFailed("CReports::ContinueSmsSummaryReport:: Error in init notification email.", hr, record.inFolder);
    } else if ((hr = notification->Prepare()) != S_OK) {
        StepFailed("CReports::ContinueSmsSummaryReport:: Error in preparing notification email.", hr,
                   record.inFolder);
    } else if (notification->GetMailFile(mailFile) != S_OK ||
               velt::platform::EntryStat(velt::charset::Utf16ToUtf8(mailFile), &st) != 0) {
        StepFailed("CReports::ContinueSmsSummaryReport::Error in getting replaced tag file path.", HresultFromLastError(),
                   record.inFolder);
    } else if (!Utilities() || !summaryFile ||
               !Utilities()->AppendTextFile(velt::charset::Utf16ToUtf8(mailFile).c_str(), summaryFile)) {
        // Retried by its caller while the in folder is full: one outage,
        // told once as it starts and once as it ends.
        StepFailed("CReports::ContinueSmsSummaryReport:: Error in appending individual summary details.",
                   HresultFromLastError(), record.inFolder);
    } else {
        result = 1;
        Made();
    }
    FreeNotification(notification);
    return result;
}
