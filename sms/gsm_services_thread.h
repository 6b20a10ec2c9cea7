// gsm_services_thread.h - CGSMServicesThread, the SMS worker of the service.
//
// On start it loads the GSM services library (gsm_lib_interface.h),
// initialises the service, opens the "smsin" and "smsout" CSV logs and
// starts its receive thread. Every period it watches "zqsmscomms.xml" for
// changes and sends the SMS jobs found in "out/sms". The library reports
// through MTAGSMCallback, which only queues the event; the receive thread
// handles received SMS (routing, report) and late send results (report,
// CSV line, archive record, auto-route).
//
// Collaborators are given to the constructor (SmsThreadParts): the thread
// owns the logger and the library interface; the configuration, reports,
// utilities, status, user management, database tables, publisher and
// sent-details store belong to the caller and outlive the thread.
//
// Threads: StartWork, DoWork and EndWork run on the worker thread; the
// callback on the library's threads; the receive thread from StartWork to
// EndWork. The queued count is atomic and never goes below 0. The
// configuration fields other threads read are copied under configLock_.
#pragma once

#include "helpers/logging_handler.h"
#include "helpers/thin_thread.h"
#include "platform/files/shared_file.h"
#include "platform/log/zqlogger.h"
#include "platform/serverdb/veltdb.h"
#include "platform/usermgmt/user_management.h"
#include "service/db/db_connection.h"
#include "sms/gsm_lib_interface.h"
#include "sms/sms_auto_routes.h"
#include "gateway/waiting_entries.h"
#include "service/reports_interface.h"
#include "sms/sms_received_record.h"
#include "sms/sms_received_store.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CMtaConfig;
class CSmsState;
struct SmsJobFile;
class SmsJobProgress;
class IReports;
class IStatusInterface;
class IUtilities;
class ISmsPublisherHolder;
class ISmsDetailsStore;

// SmsThreadParts - what the thread works with (see above). Null pointers
// other than logger and library are allowed where stated.
struct SmsThreadParts {
    CMtaConfig *config = nullptr;        // required
    IReports *reports = nullptr;         // null: no e-mail reports
    IUtilities *utilities = nullptr;     // null: every text counts as plain
    IStatusInterface *status = nullptr;  // required
    std::unique_ptr<ILogInterface> logger;                            // required, opened here
    std::unique_ptr<GSMServicesLibInterface::libinterface> library;   // required
    IZQUserManagement *users = nullptr;  // a reference is taken; null: no user lookups
    IVeltDbTables *tables = nullptr;     // a reference is taken; null: the session's, else none
    std::unique_ptr<CDbSession> session; // owned; null: no router lists, no country code
    bool openOwnSession = false;         // no tables or session: StartWork opens a session
    ISmsPublisherHolder *publisher = nullptr;
    ISmsDetailsStore *details = nullptr;
    std::u16string libraryPath;          // empty: the library beside the program
    std::string programFolder;           // empty: the program's folder
    std::function<int64_t()> clock;      // seconds since 1970; empty: the system's
};

// SmsOutcome - the result of one number of a job: its place in the job's
// number list and its result code (0 sent).
struct SmsOutcome {
    size_t index = 0;
    int code = 0;
};

// kResultUnknown - the outcome of a number an earlier run handed to the
// library whose result died with that run: it is not sent again, and its
// sender hears that its result is not known.
constexpr int kResultUnknown = kSmsResultUnknown;

// GsmEvent - one queued event: a send result (the record) or a received SMS.
struct GsmEvent {
    enum Kind : uint32_t { kSendResult = 0, kReceived = 1 } kind;
    SmsSendRecord *sent = nullptr;
    SmsReceivedRecord *received = nullptr;
    GsmEvent *next = nullptr;  // the queue is a list through the events
};

// The configuration values other threads read, copied from the library's
// configuration under a lock after each Init, Update and init callback.
struct GsmSettings {
    bool valid = false;
    bool cutAtFirstBlankLine = false;
    bool appendSignature = false;
    bool serviceReady = false;
    bool autoRouteEnabled = false;
    uint32_t lineRoutingMode = 0;
    uint32_t charsPerPart = 160;
    uint32_t routeLifetimeMinutes = 0;
    bool neverNonAscii = false;
    bool multiLine = false;
    std::string signaturePosition;
    std::string signatureField;
    std::string serviceName;
};

class CGSMServicesThread : public CThinThread {
public:
    explicit CGSMServicesThread(SmsThreadParts parts);
    ~CGSMServicesThread() override;

    BOOL StartWork() override;
    void DoWork() override;
    void EndWork() override;

    // MTAGSMCallback - the library's callback; `context` is the thread.
    static void MTAGSMCallback(uint32_t errorCode, int32_t lineId, uint32_t eventType, void *context, void *data,
                               uint32_t subtype);

    // GetPartLength - characters per SMS part of `text`: 70 for a text with
    // a character of 127 or above, else the configured part length; a
    // configured length of 0 counts as 160.
    int GetPartLength(const char16_t *text);
    // LogSmsEntry - the CSV line ("smsout" kinds 1 and 2, "smsin" kind 3)
    // and the archive record of one SMS; true when the line was written.
    bool LogSmsEntry(int kind, const char16_t *sender, const char16_t *recipient, const char *status,
                     const char16_t *message, const char *details, int failureCode, LONG submissionType,
                     const char16_t *extra);

    // What tests and the status show.
    bool IsInitialised() const { return initialised_.load(); }
    bool IsEngineDisabled() const { return engineDisabled_.load(); }
    long QueuedCount() const { return queued_.load(); }
    GsmSettings Settings();

    // NumbersMatch / IsInternationalNumber - see sms_numbers.h.
    bool NumbersMatch(const char *a, const char *b);

    // Job and result handling (sms_outbound_jobs.cpp, sms_send_results.cpp,
    // sms_inbound.cpp).
    void DoSMSWork();
    int ProcessSMS(const char *path);
    int SendProcessedMessage(const char *number, const char16_t *subject, const char16_t *sender,
                             const std::u16string &text, bool testMode, DWORD jobFlags, DWORD submissionType,
                             const char16_t *customString, int line, CSmsState *state);
    void ProcessSentSMS(const char16_t *text, SmsSendRecord *record);
    // ResultEndedWithTheService - a late result the library gave because
    // it ended (GSM_ERR_SERVICE_ENDED called back while the thread stops
    // the library; at other times that code is the SMS's own failure)
    // before the SMS's own result came: true when it is
    // left for the next run (its job kept, the number still named handed
    // over in the progress record, reported then as "Result unknown");
    // false when it is handled now (a record of no job file is turned into
    // "Result unknown" here). Receive thread.
    bool ResultEndedWithTheService(SmsSendRecord *record);
    void SuccessfullySentSMS(const char16_t *text, SmsSendRecord *record);
    void FailedToSendSMS(const char16_t *text, SmsSendRecord *record);
    void ProcessRecvSMS(SmsReceivedRecord *record);
    // JobFileDone - every SMS of the job file at `path` is handled and
    // reported: the file goes (or is set aside when it cannot be removed),
    // and its progress record after it. With `keep` it stays as it is.
    void JobFileDone(const std::string &path, bool keep = false);
    bool InboundRouting(SmsReceivedRecord *record);

private:
    friend class SmsThreadTestAccess;
    friend struct SmsJobFile;  // holds an unwritten progress record as it goes

    void ReloadGSMConfiguration();

    // Reports (sms_pending_reports.cpp). MakeReportOrKeep - run `make` (a
    // report mail; 1 made, 0 not made with the cause as the last error).
    // A report that cannot be made, whatever the cause (a full or read-only
    // folder, no right to write, an I/O error), or that comes while earlier
    // ones wait, is kept with `file` (the job stays in out/sms meanwhile)
    // and made again at every period in the order they came, until it is
    // made: a report owed is never given up. The outage is told of once
    // when it starts and once when reports go through again (see
    // ReportOutageStarts).
    // With `outcome` (the single report of one number) the report is
    // written down as owed in the job's progress record before it is made,
    // so that a later run still makes it (see SmsJobProgress), and marked
    // there once made; while that mark cannot be written (out full,
    // read-only, failing: the outage of progress marks, see Marked) the
    // report is not made and waits as a kept one does. With
    // `received` (the report of a received SMS) the report is marked made
    // in the received SMS's record.
    void MakeReportOrKeep(const std::shared_ptr<SmsJobFile> &file, std::function<int()> make,
                          std::optional<SmsOutcome> outcome = std::nullopt,
                          std::shared_ptr<SmsReceivedReport> received = nullptr);
    // ReportOutageStarts / ReportOutageEnds (reportsLock_ held) - the one
    // line of each, in the service log, the status log and the thread's log:
    // the first report kept for `hr` (of the job at `job`), and the last
    // kept report made (`made` of them in that period).
    void ReportOutageStarts(HRESULT hr, const std::string &job);
    void ReportOutageEnds(size_t made);
    // Received SMS (sms_received_reports.cpp). ReportReceived - the report
    // and the log entry of a routed received SMS, written down first in a
    // record of its own (SmsReceivedStore) so that a stop or a kill before
    // both are made leaves them owed to the next start; the report waits as
    // any SMS report does (MakeReportOrKeep). Receive thread.
    void ReportReceived(const std::shared_ptr<SmsReceivedReport> &received);
    // ResumeReceivedReports - at start, before the receive thread runs: the
    // records an earlier run left, each made into what it still owes.
    void ResumeReceivedReports();
    // MakeReceivedReportOrKeep - the report of `received` made, or kept
    // with it until it can be (see MakeReportOrKeep).
    void MakeReceivedReportOrKeep(const std::shared_ptr<SmsReceivedReport> &received);
    // HasReportAddress - whether a report to `users` (separated by U+0001)
    // has at least one address to go to, as the report generator takes
    // addresses (each user's e-mail address, else its identifier).
    bool HasReportAddress(const std::u16string &users);
    // LogReceived - the CSV line, the archive record and the counter of
    // `received`, then marked in its record.
    void LogReceived(const std::shared_ptr<SmsReceivedReport> &received);
    // ReceivedReported (reportsLock_ held) - the report of `received` (when
    // not null) is made: marked so.
    void ReceivedReported(const std::shared_ptr<SmsReceivedReport> &received);
    // ReceivedStepDone (reportsLock_ held) - `received` has a mark more: its
    // record rewritten, or removed once it owes nothing.
    void ReceivedStepDone(const SmsReceivedReport &received);
    // OutcomeOwed / OutcomeReported (reportsLock_ held) - a single report
    // written down as owed in its job's progress record before it is made
    // (true once that mark is durable, or when there is no outcome), and
    // marked made after.
    [[nodiscard]] bool OutcomeOwed(const std::shared_ptr<SmsJobFile> &file, const std::optional<SmsOutcome> &outcome);
    void OutcomeReported(const std::shared_ptr<SmsJobFile> &file, const std::optional<SmsOutcome> &outcome);
    // MakeOwedReports - the reports an earlier run kept for the job being
    // sent and could not make (SMS thread).
    void MakeOwedReports(const std::string &numbers, const char16_t *sender, const char16_t *subject,
                         const std::u16string &text);
    // NumberDone - the number of `record` is done with, its result `code`
    // (no report of its own to wait for): written down in its job's
    // progress record.
    void NumberDone(const SmsSendRecord *record, int code);
    // OutcomeOf - the number and result of a send record, for the progress
    // record; none when the record belongs to no job file.
    static std::optional<SmsOutcome> OutcomeOf(const SmsSendRecord *record, int code);
    // FailureStatus / FailureDetails - the status and details texts of an
    // SMS that failed with `code` (kResultUnknown: its result is not known).
    std::string FailureStatus(int code);
    std::string FailureDetails(int code);
    // RetryKeptReports - make the kept reports again (every period).
    void RetryKeptReports();
    // KeepJobsOfKeptReports - the thread stops: the kept reports are tried
    // once more; the jobs of those still waiting stay in out/sms.
    void KeepJobsOfKeptReports();
    // ListJobs - the job files of out/sms ("*.sfm" without regard to case,
    // regular files only), oldest first; none when out/sms cannot be kept a
    // folder of our own (KeepSmsFolder).
    std::vector<std::string> ListJobs();
    // KeepSmsFolder - `folder` (out/sms) made a folder of our own user when
    // it is missing or anything else (set aside, logged); false when it
    // cannot be, told of once until it can be again.
    bool KeepSmsFolder(const std::string &folder);
    // kSmsFolderMode - out/sms as it is made: the fax server's group hands
    // SMS jobs in (less what the umask takes).
    static constexpr unsigned kSmsFolderMode = 0770;
    // JobOutage - out/sms or the job at `path` could not be reached for
    // `error`: true when that is a passing fault of the machine, told of
    // once per outage (see jobOpenOutage_), or the job's own state that its
    // owner controls (in use, locked, refused), told of once per job: the
    // job waits and the other jobs go on.
    bool JobOutage(DWORD error, const std::string &path);
    // EndJobOutageAfterAPass - a pass met no such fault: an outage told of
    // ends, with one line.
    void EndJobOutageAfterAPass();
    // RemoveLeftOvers (sms_leftovers.cpp) - at start, before any job is
    // taken: what a run cut off left in out/sms (progress records whose job
    // is gone, progress records half-written, storage folders whose job is
    // gone) goes, when it is of the service's own name form and user.
    void RemoveLeftOvers();
    // SentButNotRemoved - a job not to take: its SMS await their results,
    // or it was sent and could not be removed (its removal is retried).
    // SetSentJobAside (jobsLock_ held) - a sent job whose file could not be
    // removed: renamed to "<job>.sent", else remembered by its file
    // identity so it is never sent again.
    bool SentButNotRemoved(const std::string &path);
    void SetSentJobAside(const std::string &path, HRESULT closed);
    // RemoveJobFile - the job file and its storage removed through the job
    // library; S_OK also when it is gone already.
    static HRESULT RemoveJobFile(const std::string &path);
    void CopySettings(const GsmConfig *config);
    void InitCompleteCallback(uint32_t errorCode, int32_t lineId);
    void GSMReceiveComplete(const GsmReceivedSms *data, uint32_t subtype);
    void GSMSendComplete(uint32_t errorCode, SmsSendRecord *record);
    void Enqueue(GsmEvent *event);
    void ReceiveLoop();
    void HandleEvent(GsmEvent *event);
    void UpdateMonitorLineStates();
    void ClearSmsRows();
    void CountSent(DWORD submissionType);
    void CountSentJob(const char16_t *sender, const std::string &numbers);
    void ReleaseSendRecord(SmsSendRecord *record);
    void LowerQueued();
    void ShowQueued();

    // CreateSummaryReport - one result of a job that reports in one
    // summary: counted (a failure's details added to the details file, or
    // kept to be added), the number marked done, and the summary made by
    // the last result.
    void CreateSummaryReport(SmsSendRecord *record, bool sent, const std::string &status, const char16_t *text,
                             const std::string &details, int failureCode);
    // AddSummaryFailure - a failure counted into the state and its details
    // written to the state's details file (made at the first failure); when
    // they cannot be written now they wait in the state (see
    // WriteUnwrittenDetails).
    void AddSummaryFailure(CSmsState *state, const char *number, const std::string &status,
                           const std::string &details, int failureCode);
    // WriteUnwrittenDetails (state lock held) - the details of the state's
    // failures not yet written go into its details file, in order; false
    // (the cause as the last error) when one could not be, the file cut back
    // to where it was and that failure and those after it still waiting. A
    // details file replaced by someone else takes no details (true).
    [[nodiscard]] bool WriteUnwrittenDetails(CSmsState *state);
    // FinishSummary - every number of the job has its outcome: the summary
    // is made, its details written first (or kept until it can be; see
    // MakeReportOrKeep), and marked made in the job's progress record.
    void FinishSummary(CSmsState *state, const std::shared_ptr<SmsJobFile> &file, const char16_t *sender,
                       const char16_t *subject, const char16_t *text);
    // Progress marks (sms_progress_marks.cpp). Marked - the outcome of a
    // rewrite of the progress record of the job at `job` passed through:
    // a failure (errno set) starts the outage of progress marks, a success
    // ends it, each told once in the service log, the status log and the
    // thread's log. While marks cannot be written no number is handed over
    // (ProcessSMS): a kill would send it again.
    bool Marked(bool written, const std::string &job);
    // HoldUnwrittenProgress - a job kept in out/sms whose progress record
    // could not be written: what its record holds in memory is kept for the
    // pass that takes it again in this run (AdoptHeldProgress: true when
    // there was such a record for the same job file, now in `progress`).
    void HoldUnwrittenProgress(const std::string &path, const SmsJobProgress &progress);
    bool AdoptHeldProgress(const std::string &path, SmsJobProgress &progress);
    // ResumeSummary - a job taken again: the outcomes its progress record
    // names are counted into `state` (the failures' details written again),
    // `list` being the job's numbers.
    void ResumeSummary(CSmsState *state, const std::vector<std::string> &list, const SmsJobProgress &progress);
    // HandleUnsent - the outcome `result` of a number that is not handed to
    // the library (no memory for its send job, or its result died with an
    // earlier run): handled as that result from the library would be.
    void HandleUnsent(const char *number, const char16_t *subject, const char16_t *sender,
                      const std::u16string &text, bool testMode, DWORD submissionType,
                      const char16_t *customString, CSmsState *state, uint32_t result);
    // MakeDetailsFile (state lock held) - a new details file in `inDir`,
    // created without replacing or following any entry and held by the
    // state; false (the cause as the last error) when none can be made now.
    bool MakeDetailsFile(const std::string &inDir, CSmsState *state);
    // DetailsFileKept (state lock held) - whether the state's details file
    // is still the one it made; the first time it is not, that is logged
    // and no details are written or reported any more.
    bool DetailsFileKept(CSmsState *state);
    // ReportOf - the making of the single report of a send result, with
    // copies of everything it reads.
    [[nodiscard]] std::function<int()> ReportOf(int type, const SmsSendRecord *record, const std::string &status,
                                  const char16_t *text, const std::string &details, int failureCode);
    [[nodiscard]] int CreateSmsReport(int type, const char16_t *user, const char16_t *subject, const char *number,
                        const std::string &status, const char16_t *text, const std::string &details,
                        int failureCode);
    // GetReportRecipient - where a report for `user` (one user, or several
    // separated by U+0001) goes, each user as ReportAddress gives it; and
    // the length-and-parts text of `text`.
    std::u16string GetReportRecipient(const char16_t *user, const char16_t *text, std::u16string &lengthAndParts);
    // ReportAddress - the user's e-mail address, else its identifier, else
    // the text itself (not a known user: an address already).
    std::u16string ReportAddress(const std::u16string &user);
    bool GetRouterUsers(const char16_t *listName, std::u16string &users);
    // UsersFromNumber - the users of the auto-routes matching `number`
    // (dbroute_getusersfromnumber, with its log lines); none when the store
    // cannot be read or a route cannot be marked to expire.
    std::vector<std::string> UsersFromNumber(const std::string &number);
    void OutBoundRouting(SmsSendRecord *record, DWORD jobFlags, int line);
    bool CountryCode(std::string &code);
    // ReportSMSNoNumber / ReportSMSEmpty - the failure report and the CSV
    // line of a job that is not sent: no usable number, or no text.
    void ReportSMSNoNumber(const std::string &numbers, const std::string &shown, const char16_t *sender,
                           const char16_t *subject, const std::u16string &text);
    void ReportSMSEmpty(const std::string &numbers, const std::string &shown, const char16_t *sender,
                        const char16_t *subject, const std::u16string &text);
    void ReportUnsentJob(const char *who, UINT detailsId, int tag, const std::string &numbers,
                         const std::string &shown, const char16_t *sender, const char16_t *subject,
                         const std::u16string &text);
    // ProcessSMSBodyFile - the SMS text of the body file `path`, opened from
    // the job's storage folder `storage` down (see OpenSharedFileBeneath);
    // false (the cause as the last error, what the entry is in `refusal`
    // when it was refused) when it is refused or cannot be read.
    bool ProcessSMSBodyFile(const std::string &storage, const char *path, bool firstParagraph,
                            std::u16string &text, std::string &refusal);
    bool GetUserInfo(const char16_t *userId, const char *field, std::u16string &value);
    std::string ResourceText(UINT id);
    DWORD ServerFlags();
    int64_t Now();
    std::string ProgramPath(const char *name);

    SmsThreadParts parts_;
    ILogInterface *log_ = nullptr;
    GSMServicesLibInterface::libinterface *lib_ = nullptr;
    CAutoRouteStore routes_;
    std::atomic<bool> routeStoreMissingLogged_{false};

    std::atomic<bool> initialised_{false};
    std::atomic<bool> engineDisabled_{false};
    std::atomic<bool> linesReady_{false};
    std::atomic<long> queued_{0};
    std::atomic<bool> stopping_{false};  // EndWork is ending the library

    // The library's configuration (its pointer is used on this thread only)
    // and the copy of its fields for every thread.
    GsmConfig *gsmConfig_ = nullptr;
    std::mutex configLock_;
    GsmSettings settings_;
    const GsmConfig *callbackConfig_ = nullptr;  // gsmConfig_ for the library's threads
    bool haveConfigTime_ = false;
    int64_t configTimeNs_ = 0;

    // Job files whose SMS still await results (the scan leaves them), and
    // sent jobs that could be neither removed nor renamed: path -> device
    // and inode. Both under jobsLock_: results finish jobs on the receive
    // thread.
    std::mutex jobsLock_;
    std::set<std::string> inFlight_;
    std::map<std::string, std::pair<uint64_t, uint64_t>> unremovable_;
    std::shared_ptr<SmsJobFile> currentJobFile_;  // the job being sent (SMS thread)
    size_t currentIndex_ = 0;                      // the number being sent, in its job's list (SMS thread)
    // Reports kept for a passing fault, oldest first, with the job each
    // belongs to; reportsLock_ also serialises the making of SMS reports.
    struct KeptReport {
        std::shared_ptr<SmsJobFile> file;
        std::function<int()> make;
        std::optional<SmsOutcome> outcome;
        // The received SMS the report tells of (null: a job's report);
        // marked reported in its record once made.
        std::shared_ptr<SmsReceivedReport> received;
    };
    // GiveUpReport - a report the report generator can never make (cause
    // `hr`): logged, and its outcome counts as reported (reportsLock_ held).
    void GiveUpReport(const KeptReport &report, HRESULT hr);
    std::mutex reportsLock_;
    std::deque<KeptReport> keptReports_;
    bool reportOutage_ = false;
    // The records of received SMS whose report or log entry is owed.
    SmsReceivedStore receivedStore_;
    bool receivedRecordsFailing_ = false;  // a record could not be written, told of once (receive thread)
    // A passing fault (too many open files, I/O error) keeps out/sms from
    // being listed or jobs from being opened: told of once, and once when a
    // pass meets no such fault again (SMS thread).
    bool jobOpenOutage_ = false;
    bool jobFaultThisPass_ = false;
    // Job files that cannot be read, renamed to "<job>.bad" or left and told
    // of once (SMS thread).
    velt::platform::CSetAsideList badJobs_;
    // Jobs in use, locked or refused, or whose body is: they wait, told of
    // once (SMS thread).
    CWaitingEntries waitingJobs_{"SmsThread"};
    // Entries of out/sms named like jobs that are no regular files (links,
    // folders): never jobs, passed over by the listing while they stay (SMS
    // thread).
    velt::platform::CLeftEntries notJobs_;
    std::atomic<bool> smsFolderRefusedLogged_{false};  // out/sms could not be kept ours, told of once
    // Progress marks that cannot be written (SMS and receive threads, under
    // marksLock_): the outage told of, and the records of kept jobs held in
    // memory by job path, with the job file's device and inode.
    std::mutex marksLock_;
    bool markOutage_ = false;
    struct HeldProgress {
        uint64_t device = 0, inode = 0;
        std::unique_ptr<SmsJobProgress> progress;
    };
    std::map<std::string, HeldProgress> heldProgress_;

    IZQLogger *smsIn_ = nullptr;
    IZQLogger *smsOut_ = nullptr;

    // The event queue and the receive thread.
    std::mutex queueLock_;
    std::condition_variable queueSignal_;
    GsmEvent *head_ = nullptr;  // events in arrival order
    GsmEvent *tail_ = nullptr;
    bool shutdown_ = false;
    std::thread receiver_;
};
