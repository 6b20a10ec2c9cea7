// reports.h - CReports, the report generator behind IReports (contracts in
// service/reports_interface.h): report mail through the notifications
// library and administration messages in out/administration.
//
// Each report fills a NotificationData record, picks its template by type
// and runs the notification's Init, Prepare and Queue; the first failing
// step is written to the status log and the report gives 0. Queue writes the
// report as a committed job into the in folder given by SetInDir (until one
// is given, the configuration's), where the upload thread mails it.
//
// Where this class is stricter than a plain reading of its log texts: a
// report goes to one address (each entry of the routed list for a received
// SMS, type 3, the only report with several recipients); an entry that is
// not a single address is left out, logged, and a report left without a
// recipient is not made (status log, 0); a notification that cannot be had
// is a failure (logged, 0);
// ContinueSmsSummaryReport stops at its first failing step, so it never
// appends a file left from an earlier report; an administration message
// leaves no file behind at any failure, and its folder is made when missing.
//
// RemoveLeftOvers (report_leftovers.cpp) removes, at start-up, only files of
// the report name forms (notifications.h) that are this process's user's:
// in the shared in folder the prefixed drafts, the files being written and
// the storage folders whose job is gone; everything else stays, a storage
// folder without a job of another program with a log line.
//
// A step that fails on a fault of the machine (a full or read-only folder,
// no descriptors; passing_faults.h IsOwnWriteFault) is told as one outage,
// once in the status log (the step's line) and the service log, however
// often reports fail meanwhile, and once more when a report is made again.
//
// Any thread may call it; it keeps no state besides the in-folder text and
// the outage.
#pragma once

#include "gateway/passing_faults.h"
#include "service/reports_interface.h"

#include <mutex>
#include <string>

class CMtaConfig;
class INotification;
class IStatusInterface;
class IUtilities;

class CReports : public IReports {
public:
    // CReports - config and utilities null: the running application's
    // (GetMtaConfig) and the process's (GetUtilities).
    explicit CReports(IStatusInterface *status, CMtaConfig *config = nullptr, IUtilities *utilities = nullptr);
    ~CReports() override;

    [[nodiscard]] int CreateReport(int type, const char16_t *sender, const char16_t *recipient, const char16_t *ignored,
                     NotificationData *record, const char *ansiText, int ignoredValue) override;
    [[nodiscard]] int CreateSmsReport(int type, const char16_t *recipient, const char16_t *subject, const char16_t *text1,
                        const char16_t *text2, const char16_t *text3, const char16_t *text4, const char *ansiNumber,
                        int failureCode) override;
    [[nodiscard]] int ContinueSmsSummaryReport(const char *summaryFile, const char16_t *text1, const char16_t *text2,
                                 const char *ansiText, BOOL moreThanOneFailure, int failureCode) override;
    [[nodiscard]] int CreateSmsSummaryReport(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                               const char16_t *text2, int total, int failed, const char *ansiText) override;
    [[nodiscard]] int CreateSmsSummary(const char16_t *recipient, const char16_t *name, const char16_t *text1,
                                       const char16_t *text2, int total, int failed, int unknown,
                                       const char *ansiText) override;
    [[nodiscard]] int CreateGenericReport(int type, const char16_t *sender, const char16_t *recipient, const char16_t *ignored,
                            const char16_t *text1, const char16_t *text2) override;
    [[nodiscard]] int createadminmessage(const char *firstLine, const char *attachmentPath, DWORD number,
                           const char *lastLine) override;
    void SetInDir(const char *folder) override;
    int LoadReportSettings(NotificationData *record) override;
    void RemoveLeftOvers() override;

    // NewReportRecord - a record as every report starts it: number 1 at 88,
    // settings unloaded, the creation time now.
    static NotificationData NewReportRecord();

protected:
    // NewNotification / FreeNotification - the notifications library's pair.
    virtual INotification *NewNotification();
    virtual void FreeNotification(INotification *notification);

private:
    CMtaConfig *Config() const;
    IUtilities *Utilities() const;
    void StatusLog(const char *text);
    void StepFailed(const char *text, HRESULT hr, const std::u16string &folder);
    void Made();

    IStatusInterface *m_status;
    CMtaConfig *m_config;
    IUtilities *m_utilities;
    std::mutex m_lock;
    std::string m_inDir;  // where report jobs go; "" until SetInDir: the configuration's in folder
    std::mutex m_outageLock;
    RetryGate m_outage;   // an outage of report making (its delay is not used); under m_outageLock
};

// LoadResourceText - string resource `id` of the service as UTF-16 ("" when
// missing).
std::u16string LoadResourceText(UINT id);

// FormatTexts - `format` with each "%s" replaced by the next text (missing
// ones by nothing) and "%%" by "%"; any other conversion stays as it is.
std::u16string FormatTexts(const std::u16string &format, std::initializer_list<std::u16string> texts);
