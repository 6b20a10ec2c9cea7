// reports_interface.h - IReports, the report generator that the mail and SMS
// gateways and the service core call: report and notification mail from
// templates, and administration messages.
//
// Results: the operations that return int give 1 when the mail (or the
// message, or the appended details) was made and 0 on any failure; failures
// are written to the status log by the implementation, and a report mail
// that was not made (CreateReport and the report operations built on it)
// leaves the cause as the thread's last error: a fault of the machine (a
// full disk, an I/O error) as its system error, any other as
// ERROR_INVALID_DATA. Texts are UTF-16
// unless the parameter name says ansi (UTF-8).
// Every operation that makes something is [[nodiscard]], and the build
// makes ignoring its result an error (-Werror=unused-result): a report that
// was not made is owed to someone, so each caller decides what becomes of
// it.
#pragma once

#include "platform/core/wintypes.h"

struct NotificationData;

// kSummaryDetailsPrefix - what begins the name of an SMS summary's details
// file in the in folder ("mrd<8 hex>.txt"): the SMS side makes them, the
// report generator's start-up sweep removes those a stopped run left.
inline constexpr char kSummaryDetailsPrefix[] = "mrd";

// kSmsResultUnknown - the failure code of an SMS handed to the GSM service
// whose result died with the service that sent it.
constexpr int kSmsResultUnknown = -1;

class IReports {
public:
    virtual ~IReports() = default;
    // CreateReport - queue a report mail of `type` (0 MTA error, 1 SMS error,
    // 2 SMS sent, 3 received, 4 administration, 5 SMS summary) from `record`;
    // `ignored` and `ignoredValue` are not read. `ansiText` (or null) is the
    // report's own text. `sender` null means the configured reports sender.
    [[nodiscard]] virtual int CreateReport(int type, const char16_t *sender, const char16_t *recipient, const char16_t *ignored,
                             NotificationData *record, const char *ansiText, int ignoredValue) = 0;
    // CreateSmsReport - an SMS report of type 1 (failed), 2 (sent) or 3
    // (received); 0 for any other type. Null subject or number count as empty.
    // Type 1 with `failureCode` kSmsResultUnknown tells that the SMS was
    // handed to the GSM service but its result never came.
    [[nodiscard]] virtual int CreateSmsReport(int type, const char16_t *recipient, const char16_t *subject, const char16_t *text1,
                                const char16_t *text2, const char16_t *text3, const char16_t *text4,
                                const char *ansiNumber, int failureCode) = 0;
    // ContinueSmsSummaryReport - append one job's details to `summaryFile`;
    // `moreThanOneFailure` tells whether earlier failures are in the file.
    [[nodiscard]] virtual int ContinueSmsSummaryReport(const char *summaryFile, const char16_t *text1, const char16_t *text2,
                                         const char *ansiText, BOOL moreThanOneFailure, int failureCode) = 0;
    // CreateSmsSummaryReport - the summary mail of an SMS job with several
    // numbers; `ansiText` is the details file collected above.
    [[nodiscard]] virtual int CreateSmsSummaryReport(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                                       const char16_t *text2, int total, int failed, const char *ansiText) = 0;
    // CreateSmsSummary - the summary mail as CreateSmsSummaryReport makes
    // it, where `unknown` numbers have no known result (handed over by a
    // run that stopped before their result came): counted apart, neither
    // sent nor failed. A maker that does not count them apart counts them
    // failed.
    [[nodiscard]] virtual int CreateSmsSummary(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                                               const char16_t *text2, int total, int failed, int unknown,
                                               const char *ansiText)
    {
        return CreateSmsSummaryReport(recipient, name, text1, text2, total, failed + unknown, ansiText);
    }
    // CreateGenericReport - a report mail of `type` with two texts.
    [[nodiscard]] virtual int CreateGenericReport(int type, const char16_t *sender, const char16_t *recipient,
                                    const char16_t *ignored, const char16_t *text1, const char16_t *text2) = 0;
    // createadminmessage - an administration message (a "*.bdy" text file in
    // out/administration) with an optional attachment copy; every line is
    // optional ANSI text. Leaves no file behind on failure.
    [[nodiscard]] virtual int createadminmessage(const char *firstLine, const char *attachmentPath, DWORD number,
                                   const char *lastLine) = 0;
    // SetInDir - the folder where report jobs go.
    virtual void SetInDir(const char *folder) = 0;
    // LoadReportSettings - copy the configuration's settings into `record`.
    virtual int LoadReportSettings(NotificationData *record) = 0;
    // RemoveLeftOvers - remove the files that a process ended half-way
    // through making a report left behind; called once at start-up, before
    // any worker makes a report. The default removes nothing.
    virtual void RemoveLeftOvers() {}
};
