// upload_thread.h - CUploadThread, the worker that turns the fax server's
// result jobs into e-mail.
//
// Each pass (DoWork, every 10 s or when woken):
//  1. reloads the configuration;
//  2. counts down to the retry pass (the second pass after start, then every
//     processundeliverabletime x 60000 / interval passes), which works on the
//     undeliverable folder instead of the in folder;
//  3. job mode: moves jobs without recipients from the in folder to
//     "unprocessed" (so does the building of a job none of whose recipients
//     is a usable address), builds one queued mail file per job ("*.sfm") in
//     "<in>/emailqueue" and sends the queue. A builder thread of the run
//     builds the jobs in name order while this thread sends the files built
//     so far; a file shows in the queue under its name only once it is
//     whole (upload_builder.cpp). New files for them are made, and the sent
//     ones deleted, on a thread of their own (upload_file_stock.h);
//  4. queued mode: moves ready-made queued files ("*.queued") into the queue
//     and sends it.
//
// Results come back through ISmtpSenderObserver, on this thread, and are
// settled by the mode of the run (never by the name's extension): a job is
// discarded only after the server accepted its message. Before anything
// else is sent, its name goes into the run's sent record, one line in a
// file of the queue folder (sent_record.h); on a thread of its own
// (discard_hand_off.h), a few jobs at a time, its storage and then its file
// are moved into the set-aside folder of the batch being filled,
// "mtasent.batch.<32 random hex>.d" (sent_storages.h); that folder goes
// with the batch's sent jobs: on a thread of their own, while the next
// messages are sent, kDiscardBatch jobs go as one batch with one folder
// flush before the storages are removed (job_discarder.h); once no more
// than kDiscardBatch messages are left to send, each batch is whatever was
// sent meanwhile (CJobDiscarder::Hurry), so that what the run waits for at
// its end is small. The record goes once every job it names is
// discarded; a job whose discard failed (its folder refused) stays in it,
// and no run sends it. When a line cannot be written (no room), the job is
// taken apart before the next message instead. Before a run cleans the
// queue folder, the jobs the records left there name are discarded, unsent
// (FinishRecordedSends); at start, and before each job run lists its
// folder, the in and undeliverable folders are swept of what a cut discard
// left (RemoveSentLeftOvers): a job beside its set-aside storage was
// accepted and is removed with it, unsent; a lone set-aside storage goes.
// So a kill of the process sends at most the message in flight again
// (accepted by the server, not yet in the record) and leaves nothing of a
// sent job after the next start; a power loss may also bring back the jobs
// whose removal was not yet flushed (at most twice kDiscardBatch, and the
// few not yet taken apart), which are then sent again unless their
// storage was set aside; no crash loses a job or
// sends one without its files. A job that failed
// moves to the undeliverable folder as "mta" + 32 hex digits + ".sfm" (in a
// retry run it stays there); a ready-made file that failed goes back to the
// undeliverable folder as "*.queued". Moves into that folder never replace
// a file. A run interrupted by a stop or a crash leaves every job in place;
// ready-made files left in the queue folder are moved back to the
// undeliverable folder by the next run's clean. A stop ends the wait for
// the server at once (InterruptWaits): the message in flight counts as not
// sent, its job stays in place, neither discarded nor moved (a ready-made
// file goes back to the undeliverable folder). A marker file, made and
// flushed before anything enters the queue folder, tells the two kinds of
// run apart: only the files of a marked job run are scratch and dropped;
// files no marker accounts for are kept as ready-made ones.
//
// A run none of whose files gets a result from the server (it is down,
// refuses the connection, TLS or the login, or hangs) moves them to the
// undeliverable folder as above; that outage is told of once when it
// starts and once when a run gets a result again, in the service and the
// status log, however many passes and retries meet it.
//
// A passing fault (full disk, I/O error) while a mail is built leaves its
// job, and the jobs after it, where they are for the next pass, logged once
// per outage; only a job its mail cannot be built from is moved aside. So
// does one (no descriptors or memory left, an I/O error) that keeps a
// folder from being listed or a job from being opened: told of once, with
// the system's text, and once when a pass meets none again.
//
// The in folder is written by the fax server's account. A job file, queued
// file or stored file (body, attachment) that is no regular file of one link
// is never read or waited on (platform/files/shared_file.h): the entry, or
// the job that stores it, is renamed ".bad" (or left in place) and logged
// once.
//
// The subfolders the thread keeps in the in folder ("emailqueue",
// "undeliverable", "unprocessed", "staging" and a job's staging folder in
// it) must be folders of the MTA's own user: each is checked (and made)
// when a pass or run starts using it, and a link, file, FIFO or someone
// else's folder in its place is renamed aside, logged once, and a fresh
// folder made (KeepOwnFolder). Every step below the in folder goes through
// the file layer, relative to the folder it holds open
// (platform/files/shared_folders.h): no link is followed there.
//
// A listed job or queued file whose name gives no stem of its own (empty,
// "." or "..", as in "...sfm"), holds a separator, or is too long to be
// set aside, and a folder named like one, is never opened or used to make
// a path: it is set aside with one log line. A name with a control
// character or bytes that are no UTF-8 is never listed at all
// (platform/files/untaken_names.h). A job whose content cannot be used (no
// job, or a body or attachment outside its storage) is set aside once
// (OpenJob). Log lines show the names the fax server chose escaped.
//
// Every exception of a pass is caught and logged; the job stays for a later
// pass. The configuration is read through its locked getters and atomic
// fields only.
#pragma once

#include "gateway/discard_hand_off.h"
#include "gateway/job_discarder.h"
#include "gateway/job_names.h"
#include "gateway/sent_record.h"
#include "gateway/upload_file_stock.h"
#include "gateway/waiting_entries.h"
#include "gateway/smtp_sender.h"
#include "helpers/thin_thread.h"
#include "platform/files/shared_file.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CFaxFrmtMessage;
class ComError;
class CMtaConfig;
class IStatusInterface;
class IUtilities;

// CEmailMessageException - a result mail that cannot be built (its text says
// why); the job goes to the undeliverable folder.
class CEmailMessageException {
public:
    explicit CEmailMessageException(std::string text) : text_(std::move(text)) {}
    const std::string &Text() const { return text_; }

private:
    std::string text_;
};

// CStoredFileRefused - a stored file of the job being built is no regular
// file of one link inside its storage folder (`refusal` says what it is);
// the job is set aside, unsent.
struct CStoredFileRefused {
    std::string path;
    std::string refusal;
};

// QueuedMailRecord - what a send result needs of one queued file.
struct QueuedMailRecord {
    std::string jobPath;     // the job (job mode) or the file in the queue folder
    std::u16string sender;   // From, To and Subject of the message ("" for a ready-made file)
    std::u16string recipients;
    std::u16string subject;
};

// The marker files in the queue folder: one of them names the kind of run
// whose files the folder holds (ready-made files, or files built from jobs).
inline constexpr char kReadyMadeMarker[] = "ready-made.run";
inline constexpr char kJobRunMarker[] = "job-built.run";
// The sent records of job runs, in the queue folder (sent_record.h): of the
// jobs of the in folder, and of the undeliverable folder (a retry run).
inline constexpr char kSentRecord[] = "sent-jobs.list";
inline constexpr char kSentRecordUndeliverable[] = "sent-undeliverable.list";

// The most sent jobs whose storages are discarded as one batch (one folder
// flush), and the most that wait for the batch in progress.
inline constexpr size_t kDiscardBatch = 50;

// The extension of a tagged attachment: moved aside (staged) before sending.
inline constexpr char kStagingTag[] = ".3534113FB4474CC48D9B51A3B7DA1717";

// The mode of the subfolders the thread makes in the in folder: only the
// MTA writes or reads them (they hold other people's results).
inline constexpr unsigned kOwnFolderMode = 0700;

class CUploadThread : public CThinThread, public ISmtpSenderObserver {
public:
    // CUploadThread - config, utilities and status are not owned and outlive
    // the thread; message may be null (the thread makes its own).
    CUploadThread(CMtaConfig *config, IUtilities *utilities, IStatusInterface *status,
                  IEmailMessageEx *message = nullptr);
    ~CUploadThread() override;

    BOOL StartWork() override;
    void DoWork() override;
    void EndWork() override;
    // InterruptWaits - a stop, from the stopping thread: the sender's wait
    // for the server (connect, read, write) ends at once; the file in
    // flight counts as not sent, its job stays for the next run.
    void InterruptWaits() override;
    // BuildMessage - one result mail from the open job, written to the queue
    // folder; a job whose mail cannot be built goes to the undeliverable
    // folder (outside a retry run), a job without any usable recipient
    // address to the unprocessed folder.
    virtual void BuildMessage(CFaxFrmtMessage *job);

    void OnProcessingQueuedFile(const char *name) override;
    void OnQueuedFileDone(const char *name, BYTE failed) override;

    // The pieces of a pass, public for tests.
    BOOL HasJobFiles(bool retry);
    BOOL HasQueuedFiles(bool retry);
    void ProcessUnprocessedFolder();
    void UploadMessages(bool retry, bool queuedMode);
    // IsFileInUse - true when the file cannot be taken now (another open
    // holds it, it is gone) or is no file of its own, which is then set
    // aside (SetAside); never waits.
    bool IsFileInUse(const char *path);
    // NextRetryCountdown - passes until the next retry pass.
    static LONG RetryPasses(LONG minutes, LONG intervalMs);

    // Address building (result_addresses.cpp).
    void ConstructSenderAddress(CFaxFrmtMessage *job, std::u16string &out);
    void GetSenderAddress(CFaxFrmtMessage *job, const std::u16string &senderText, std::u16string &address,
                          std::string &envelope);
    // ComposeAddress - "name" <local@domain> or local@domain (see the .cpp);
    // the bare address into ansi when not null.
    static void ComposeAddress(std::u16string &out, std::string *ansi, const char16_t *displayName,
                               const char16_t *local, const char16_t *domain, bool strict);
    void ConstructRecipientAddresses(CFaxFrmtMessage *job, std::u16string &list, std::string &envelope);

private:
    void SetMessageBody(CFaxFrmtMessage *job);
    HANDLE OpenStoredFile(const std::string &storage, const std::string &path);
    void StageCopy(const std::string &storage, const std::string &path, const std::string &target);
    void SetAside(const std::string &path, const std::string &what);
    bool KeepOwnFolder(const std::string &path, bool *renewed = nullptr);
    void WriteQueuedFile(CFaxFrmtMessage *job, const std::string &envelope);
    void MoveToUndeliverable(const std::string &path);
    // MoveTarget - the path a move of the job at `path` into `folder` tries
    // at `attempt`: first the name that follows from the job's own
    // (SettledJobName: a move cut by a kill is joined again by the next),
    // then new random names with `prefix`. False when no name can be made.
    static bool MoveTarget(const std::string &folder, const std::string &path, const char *prefix, int attempt,
                           char *target, int size);
    bool MoveToUnprocessed(const std::string &path, const char *why);
    void MoveFailedToUndeliverable(const std::string &path);
    void MoveJobsToUndeliverable();
    void MoveQueuedToUndeliverable();
    bool CleanQueueFolder();
    bool MarkQueueFolder(const char *marker);
    bool MoveIntoUndeliverable(const std::string &path, const std::string &name);
    void ConfigureSender(ISmtpSender *sender);
    void ReplaceSender(ISmtpSender *sender);
    void SendQueue(bool queuedMode);
    bool BuildNextJob();
    // The builder thread of a job run (upload_builder.cpp).
    void StartBuilder();
    void BuildAll();
    bool WaitForBuilds();
    bool WaitForQueue();
    void EndBuilder(bool buildTheRest);
    void WriteSmtpLog(const std::u16string &sender, const std::u16string &recipients,
                      const std::u16string &subject, const char16_t *status);
    void FinishDiscards();
    bool FinishRecordedSends();
    void TellRecordFault(const char *what, const std::string &record, int err);
    void StartSentRecord();
    bool EmptyQueueFolder();
    bool OpenJob(CFaxFrmtMessage &job, const std::string &path);
    void FailBuild(CFaxFrmtMessage *job, const std::string &status);
    void RemoveStagingLeftOvers();
    void KeepForLater(CFaxFrmtMessage *job, const ComError &e);
    bool TakeFault(const char *what, const std::string &path, DWORD err);
    void EndTakeOutage();
    std::vector<std::string> ListFiles(const std::string &folder, const char *mask);
    bool IsListedEntryUsable(const std::string &folder, const std::string &name, bool folderEntry);
    std::string UndeliverableFolder();

    LONG queueIndex_ = 0;
    LONG retryCountdown_ = 2;
    std::string queueFolder_;
    bool retry_ = false;
    bool queuedMode_ = false;
    bool borrowedMessage_;
    bool serverOutage_ = false;  // no file of the last run got a result from the server; told of
    std::atomic<bool> interrupted_{false};  // a stop cut the run short: a failed file stays unsettled
    CMtaConfig *config_;
    IEmailMessageEx *message_;
    ISmtpSender *sender_ = nullptr;  // of the run; set on this thread under senderLock_ (ReplaceSender)
    std::mutex senderLock_;          // sender_ for InterruptWaits
    IUtilities *utilities_;
    IStatusInterface *status_;
    std::map<std::string, QueuedMailRecord> queue_;  // by key (byte order); under queueLock_
    CUploadFileStock fileStock_{32};        // new files for the queued mail files of a job run
    CJobDiscarder discarder_{kDiscardBatch};
    // Takes the sent jobs apart, and hands the sent files to the stock
    // (which outlives it).
    CDiscardHandOff handOff_{discarder_, [this](const std::string &path) { return fileStock_.Remove(path); }};
    CSentRecord sentRecord_;       // of the job run
    bool sentRecordFault_ = false;  // the record could not be written; told of
    bool recordReadFault_ = false;  // a record could not be read or settled; told of
    std::set<std::string> recordedLeft_;   // recorded sent jobs that could not be taken apart: never sent
    std::set<std::string> recordedTold_;   // recorded sent jobs told of, still in place
    std::string stagingFolder_;  // of the job being built, "" when none
    std::string buildFolder_;               // where the jobs of a job run lie
    std::vector<std::string> buildNames_;   // the jobs of a job run, in name order
    size_t buildNext_ = 0;                  // the first not yet built (builder thread)
    std::mutex queueLock_;                  // queue_, built_, building_, cancelBuild_
    std::condition_variable queueChanged_;
    size_t built_ = 0;       // files built in this run
    size_t builtSeen_ = 0;   // built_ when WaitForBuilds last returned
    bool building_ = false;  // the builder thread has jobs left
    bool cancelBuild_ = false;
    std::thread builder_;
    std::mutex smtpLogLock_;  // the SMTP log is written by both threads
    std::atomic<bool> buildOutage_{false};  // a passing fault stopped the building, not yet mended
    std::atomic<bool> takeOutage_{false};   // a passing fault kept jobs from being listed or opened, told of
    std::atomic<bool> takeFaulted_{false};  // one did in this pass (both threads)
    CWaitingEntries waiting_{"UploadThread"};  // jobs and their files in use, locked or refused (both threads)
    velt::platform::CSetAsideList setAside_;   // entries refused; under setAsideLock_ (both threads)
    std::set<std::string> markerFaults_;       // markers that could not be made, told of; not yet mended
    std::set<std::string> folderFaults_;       // own folders that cannot be had, told of; under setAsideLock_
    std::set<std::string> sentTold_;           // sent jobs' left-overs told of (RemoveSentLeftOvers)
    std::mutex setAsideLock_;
};
