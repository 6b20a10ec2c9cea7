// download_thread.h - CDownloadThread, the inbound worker of the mail
// gateway: it fetches the POP3 mailbox into the sink-drop folder, turns
// every "*.eml" dropped there into a normalised mail file ".rsa", and hands
// every "*.rs?" file to the e-mail-to-job conversion (CRSxMessage) after a
// mail-loop check.
//
// Files of the sink-drop folder ("SinkDrop" in the program's folder), which
// the drop writers share:
//   *.eml                  new mail from the drop producer (one message,
//                          "x-receiver" fields carry the envelope recipients)
//   rsp<32 hex>.rsp        mail fetched by the POP3 pass
//   incoming/              the MTA's private intake folder (intake_folder.h)
// Each mail is claimed by one rename (never replacing) into the intake
// folder, and everything after happens there, where no other account
// reaches:
//   <32 hex>.tmp.eml       a claimed ".eml" (removed once its normalised
//                          file exists)
//   mta<32 hex>.tmp        the claimed mail being normalised (never read by a
//                          later pass; leftovers of a crash are removed at
//                          start)
//   <32 hex>.tmp.rsa       normalised mail, ready for conversion
//   rsp<32 hex>.rsp        a claimed POP3 mail
//   <mail name>.cmt        the jobs of a mail being committed (mail_commit.h)
//   <mail name>.ans        its sender's answer is made (sender_answer.h)
//   <name>.bad             mail that could not be read or normalised, or
//                          that is longer than the limit (mail_size_limit.h);
//                          a mail refused by the conversion is kept as
//                          "<name it was dropped under>.bad" (else as
//                          "<its own name>.bad"), or left in place, told of
//                          once and not converted again in this run when
//                          neither rename works; its sender is answered
//   Ignored/               loops, bounces, mail to the "errors" mailbox
// Files earlier versions made in the sink-drop folder itself (claimed
// sources, normalised mail, commit records, half-made files) are still
// finished or swept there; a normalised mail of the MTA's own found there is
// claimed as a POP3 mail is.
//
// Nothing is lost and nothing doubled at any crash point: the claimed mail
// is deleted only after its ".rsa" is written, flushed and renamed into
// place with its folder flushed, and the two share a name from the claim
// on (drop_intake.cpp); the mail itself is never written to. A mail file
// goes only after its jobs are committed, and the commit is finished by a
// later pass when a crash or a fault cuts it (mail_commit.h). A file that
// is gone stays for a later pass; one in use, locked or refused (another
// account's state) waits alone, told of once (waiting_entries.h), while the
// pass goes on; only content failures give ".bad". A passing fault of the
// machine (full disk, I/O error) leaves the mail under its name and stops
// that pass, which is tried again after a growing delay (passing_faults.h).
// Another account writes the sink-drop folder: an entry there that is no
// regular file of one link (a symbolic link, FIFO, device, folder, hard
// link) is never read, claimed or waited on; it is renamed ".bad", or left
// in place, and logged once.
//
// The thread borrows the configuration, report generator, utilities and
// status interface (all outlive it). Only the download thread runs DoWork;
// the passes are public so that tests can run them one by one.
#pragma once

#include "gateway/passing_faults.h"
#include "gateway/pop3_stop.h"
#include "gateway/pop3maildrop.h"
#include "gateway/remembered_paths.h"
#include "gateway/waiting_entries.h"
#include "helpers/dirfilelist_c.h"
#include "helpers/thin_thread.h"
#include "platform/core/wintypes.h"
#include "platform/files/shared_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CMtaConfig;
class IReports;
class IUtilities;
class IStatusInterface;
class CUtils;
class CTnef2Mime;
class CMimeEntity;

// kOwnTmpPrefix - what begins the name of a mail being normalised: a name
// form of the MTA's own, so the start-up sweep of the sink-drop folder
// (where earlier versions normalised) takes no file another writer of the
// folder is writing.
inline constexpr char kOwnTmpPrefix[] = "mta";

// Status-window texts of the download row and the status log.
enum : UINT {
    kDloadStatusPolling = 0x800,
    kDloadStatusPolled = 0x801,
    kDloadStatusIdle = 0x802,
    kDloadStatusConnected = 0x803,
    kDloadStatusRetrieving = 0x804,     // "%u of %u"
    kDloadLogConnectFailed = 0xC00,     // server, mailbox
    kDloadLogRetrieveFailed = 0xC01,
    kDloadLogDisconnectFailed = 0xC02,  // server, mailbox
    kDloadLoopAdminText = 2107,
};

class CDownloadThread : public CThinThread {
public:
    CDownloadThread(CMtaConfig *config, IReports *reports, IUtilities *utilities, IStatusInterface *status);
    ~CDownloadThread() override;

    // StartWork - resources, MIME library, TNEF converter, source-archive
    // folders, removal of what a crash left half-made (download_leftovers.cpp);
    // 0 when the MIME library or the converter cannot be made (the thread
    // then idles).
    BOOL StartWork() override;
    // DoWork - one pass: the POP3 pass when its time has come, then the
    // drop intake and the conversion pass.
    void DoWork() override;
    // EndWork - frees the converter and the MIME library handle.
    void EndWork() override;
    // InterruptWaits - a stop, from the stopping thread: the POP3 pass's
    // waits on the server end at once (pop3_pass.cpp).
    void InterruptWaits() override;

    // IsTnefMessage - sets *isTnef to 1 for TNEF mail (untouched otherwise).
    virtual HRESULT IsTnefMessage(CMimeEntity *message, BOOL *isTnef);

    // PollPop3Connector - fetch the configured mailbox into the sink-drop
    // folder (rules in pop3_pass.cpp).
    void PollPop3Connector();
    // ProcessEML - normalise every "*.eml" into a ".rsa" (drop_intake.cpp).
    void ProcessEML();
    // ProcessSinkDrop - loop check and conversion of every "*.rs?".
    void ProcessSinkDrop();
    // CheckForPossibleLoop - 1 when the check ran: *isLoop set when the
    // sender is the server's own (the file then is in Ignored, or ".bad"
    // when it could not be moved); 0 when the check could not decide.
    int CheckForPossibleLoop(const char *path, BOOL *isLoop);
    // IsServersOwnAddress - whether the address `bare` is the server's own
    // (a loop's sender): 1 when decided (*isLoop set so), 0 when it cannot
    // be (the configured server sender is no address).
    int IsServersOwnAddress(const std::string &bare, BOOL *isLoop);

    // SinkDropFolder - the sink-drop folder of the program's folder.
    static std::string SinkDropFolder();
    // IntakeFolder - the MTA's private intake folder in it.
    static std::string IntakeFolder();

protected:
    // CreatePop3 - a POP3 connector for the pass (a seam for tests).
    virtual std::unique_ptr<Ipop3maildrop> CreatePop3();
    // Now - the monotonic clock of the retry gates, in ms (a seam for tests).
    virtual uint64_t Now();

private:
    // ListFiles - the paths of the folder's files matching the pattern, in
    // the order of the helper library's directory list, less what `filter`
    // skips (the passes give LeftInPlace).
    static std::vector<std::string> ListFiles(const std::string &folder, const char *pattern,
                                              const velthlps::dirfilefilter_t &filter = {});
    // LeftInPlace - the listing filter of the sink-drop folder: it passes
    // over the entries this run has left in place and told of (set aside
    // in vain, or a mail whose ".bad" rename failed), so however many there
    // are, they cost one look each and never crowd out the mail still to
    // be taken; and it ends the listing on a stop.
    velthlps::dirfilefilter_t LeftInPlace();

    enum class IntakeResult { Normalised, Left, Held, Bad, PassingFault };
    // ClaimDrop - rename the ".eml" at `dropPath` into the intake folder as
    // "<32 hex>.tmp.eml" (`claimed`, `hex`); Normalised when it is claimed.
    IntakeResult ClaimDrop(const std::string &dropPath, std::string &claimed, std::string &hex);
    // TakeClaimed - normalise a claimed mail and tell the outcome.
    bool TakeClaimed(const std::string &claimed, const std::string &hex);
    IntakeResult NormaliseEml(const std::string &emlPath, const std::string &claimedHex);
    // RefuseClaimed - a claimed mail that ends for what it holds (or its
    // length): its sender answered once (from a bounded head of the file),
    // the mail kept as ".bad" in the intake folder, one log line naming it;
    // PassingFault (the mail stays) while the answer is owed.
    [[nodiscard]] IntakeResult RefuseClaimed(const std::string &path, const std::string &why);
    // OverLimit - whether the open mail is longer than the limit
    // (mail_size_limit.h, by its length: a sparse file counts in full);
    // `length` receives its length (what is read of it at most), `why` then
    // says so with both sizes.
    bool OverLimit(HANDLE file, uint64_t &length, std::string &why);
    // ClaimOwnMailFiles - the POP3 mail and the normalised mail of earlier
    // versions in the sink-drop folder, renamed into the intake folder.
    void ClaimOwnMailFiles();
    // IntakeReady - the intake folder is there and private (made if not).
    bool IntakeReady();
    IntakeResult PassingFault(const char *what, HRESULT hr);
    bool Tells(HRESULT hr) const;
    // StillOurs - whether the normalised file at `path` is still a regular
    // file of one name; anything else there is set aside and logged once.
    bool StillOurs(const std::string &path);
    // ConvertMailFile - false when a passing fault ends the pass.
    bool ConvertMailFile(const std::string &path);
    bool FinishCommits();
    void DoPasses();
    void RemoveLeftOvers();
    // OpenDropFile - a read handle (sharing `share`) of a mail file of the
    // sink-drop folder, opened as shared_file.h says. INVALID_HANDLE_VALUE
    // when it cannot be opened now (last error set), or when it is no mail
    // file at all: `setAside` is then true, and the entry was set aside.
    HANDLE OpenDropFile(const std::string &path, DWORD share, bool &setAside);

    CMtaConfig *m_config;
    IReports *m_reports;
    IUtilities *m_utilities;
    IStatusInterface *m_status;
    CUtils *m_mimeLibrary = nullptr;          // owned: InitMimeLib / UninitMimeLib
    std::unique_ptr<CTnef2Mime> m_tnef;
    DWORD m_secondsSincePop3 = 0;             // seconds counted since the last POP3 pass
    bool m_firstRun = true;                   // the first pass always polls
    bool m_sourceArchive = false;             // cached at start
    velt::platform::CSetAsideList m_setAside; // entries refused and set aside
    CRememberedPaths m_leftMails;             // mails whose ".bad" rename failed: never normalised or converted again
    // The name each mail normalised in this run was dropped under, by the
    // path of its normalised file: a mail kept as ".bad" takes that name.
    // Forgotten as the mail is done (all at once beyond kMaxDroppedNames).
    std::map<std::string, std::string> m_droppedNames;
    static constexpr size_t kMaxDroppedNames = 100000;
    // The mails whose answers were made by a conversion that a passing fault
    // then stopped (rsx_message.h AnswersMade): the next conversion does not
    // answer again. A pass stops at such a mail, so few wait here; each is
    // forgotten as its conversion ends another way.
    std::set<std::string> m_answeredMails;
    // The mails whose last conversion stopped with an answer owed: it was
    // told of in the log then, and not again while it stays owed.
    std::set<std::string> m_answerOwed;
    // Retry gates of the drop intake and of the conversion pass: after a
    // passing fault a pass waits 5 s, doubling up to 60 s.
    RetryGate m_intakeGate{"drop intake", 5000, 60000};
    RetryGate m_convertGate{"conversion", 5000, 60000};
    // Entries in use, locked or refused, told of once: "*.eml" of the intake,
    // records and mail files of the conversion pass.
    CWaitingEntries m_intakeWaits{"DloadThread"};
    CWaitingEntries m_convertWaits{"DloadThread"};
    CPop3Stop m_pop3Stop;                     // the running POP3 pass's connector, for InterruptWaits
    std::string m_lastFault;                  // what the last passing fault stopped
    HRESULT m_lastFaultCode = S_OK;
};
