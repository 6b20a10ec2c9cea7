// notifications.h - the notifications library: report mail from ".fbt"
// templates.
//
// A caller fills a NotificationData record and hands it, with a template's
// file name, to a notification object:
//   Init(record, template, 1)  copies the record and reads the template from
//                              the folder "templates" beside the program;
//   Prepare()                  fills the template's tags from the record and
//                              writes the result to a file of its own in the
//                              folder "temp" beside the program: a whole MIME
//                              message (headers, one text part in UTF-8), or,
//                              for a summary-details record (kind 6), only the
//                              filled text, which a summary template includes;
//   GetMailFile(path)          that file's path;
//   Queue()                    writes the prepared mail as a committed job
//                              (".sfm") into the in folder of the record's
//                              settings, through the job-file library: sender
//                              display text, subject, the recipient's address
//                              (one recipient per entry of a list separated
//                              by U+0001),
//                              the filled body as a UTF-16LE file with the
//                              mark FF FE, as every result job carries it
//                              (flag 0x200000 for an HTML template) and the
//                              record's report type. The
//                              upload thread then mails it like every result.
// Each returns 0 on success or an HRESULT; a step out of order gives E_FAIL.
// The file of Prepare belongs to the notification and is removed by
// DeleteNotification (or the next Prepare). Templates (tags, escaping, the
// include tag) are described in template_filler.h.
//
// The names these files take (a crash leaves them behind; the report
// generator's start-up sweep removes them by these forms, so they can't
// change without it):
//   temp/<32 hex>.eml, .txt     the file of Prepare; .bdy the job's body
//                               while Queue copies it into the job;
//                               "<name>.tmp.<pid>.<n>" while either is written
//   in/mta<32 hex>.sf_          the job draft of Queue ("<draft>.tmp.<pid>.<n>"
//                               while it is written), committed to
//                               "mta<32 hex>.sfm"; both keep their body in the
//                               storage folder "mta<32 hex>.d". The in folder
//                               is shared with the fax server, whose jobs
//                               there have no prefix: the prefix tells ours.
#pragma once

#include "platform/core/wintypes.h"
#include "platform/jobfile/fax_frmt_message.h"

#include <cstdint>
#include <string>
#include <vector>

// kReportJobPrefix - what begins the name of every report job Queue writes.
inline constexpr char kReportJobPrefix[] = "mta";

// A record's recipient may list several addresses, separated by this
// character; SplitRecipients gives the entries that are not empty.
inline constexpr char16_t kRecipientSeparator = u'\x0001';
std::vector<std::u16string> SplitRecipients(const std::u16string &list);

// Record kinds (NotificationData::kind).
enum : DWORD {
    NOTIFICATION_KIND_REPORT = 2,
    NOTIFICATION_KIND_TEST_MAIL = 5,
    NOTIFICATION_KIND_SUMMARY_DETAILS = 6,
};

// NotificationData - the record of one report. Both sides of it are ours, so
// it is a plain structure; the comments give each field's place in the
// record the report generator is written against (byte offset) and who
// fills it. Texts are UTF-16; empty when not set.
struct NotificationData {
    DWORD kind = 0;                   // 0: 2 report, 5 test mail, 6 summary details
    LONG installMode = -1;            // 4: settings, -1 until loaded
    DWORD noLoopHeaders = 0;          // 8
    DWORD noQuotedAddressSpec = 0;    // 12
    std::u16string faxDomain;         // 16
    std::u16string smsDomain;         // 24
    std::u16string inFolder;          // 32: where Queue writes the job
    std::u16string serverSender;      // 40
    std::u16string pop3Mailbox;       // 48
    std::u16string pop3Server;        // 56
    std::u16string headline;          // 64: headline or subject
    std::u16string senderDisplay;     // 72: sender display text
    std::u16string recipient;         // 80: the mail's recipient address, or several separated by U+0001
    DWORD number88 = 1;               // 88
    std::u16string text92;            // 92
    std::u16string text1;             // 100
    std::u16string text2;             // 108
    DWORD failureCode = 0;            // 116: nonzero = failure
    std::u16string text120;           // 120
    std::u16string text128;           // 128
    std::u16string totalAll;          // 136: SMS totals as decimal text
    std::u16string totalSent;         // 144
    std::u16string totalFailed;       // 152
    std::u16string totalUnknown;      // SMS whose result is not known
    std::u16string summaryText;       // 160: the summary's text (a details file)
    DWORD number168 = 0;              // 168
    DWORD numbers172[8] = {};         // 172..203; [1] (176) is the report type
    std::u16string texts204[7];       // 204..252; [1] (212) the report's text
    personalinfo_s block784{};        // 784
    personalinfo_s block2216{};       // 2216
    std::u16string text3648;          // 3648
    std::u16string text3656;          // 3656
    std::u16string text3664;          // 3664
    DWORD number69720 = 0;            // 69720
    std::string ansi69724;            // 69724
    std::string ansi69732;            // 69732
    DWORD number69876 = 0;            // 69876
    int64_t creationTime = 0;         // 69880: seconds since 1970

    // The report type of the mail to create (offset 176).
    DWORD &reportType() { return numbers172[1]; }
    // The report's text given by CreateReport (offset 212).
    std::u16string &reportText() { return texts204[1]; }
};

// INotification - one notification (see the file comment).
class INotification {
public:
    virtual ~INotification() = default;
    virtual HRESULT Init(const NotificationData *record, const char16_t *templateName, int flags) = 0;
    virtual HRESULT Prepare() = 0;
    virtual HRESULT Queue() = 0;
    virtual HRESULT GetMailFile(std::u16string &path) = 0;
};

// GetNewNotification - a new notification, null when out of memory.
INotification *GetNewNotification();
// DeleteNotification - end it and remove its files; null is ignored.
void DeleteNotification(INotification *notification);
