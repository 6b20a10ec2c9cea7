// rsx_message.h - CRSxMessage, the conversion of one mail file of the
// sink-drop folder (".rsa" from the drop, "rsp" from POP3) into at most two
// jobs for the fax server: a fax job and an SMS job in the outgoing folder.
//
// ProcessMessage reads the mail, sorts every recipient into the fax or the
// SMS job, gives both jobs the mail's attachments, the fax job the body in
// the configured preference (converted to UTF-8, HTML framed) and the SMS job
// a plain-text body (UTF-16LE with a byte-order mark), and commits each job
// that is to be sent by renaming ".sf_" to ".sfm". Jobs not committed are
// discarded: no ".sf_" file of this object outlives ProcessMessage.
//
// Results of ProcessMessage:
//   kRsxDone         the mail is done: its jobs committed, or refused with an
//                    answer to its sender (TNEF mail, SMS without a body);
//                    the caller removes the mail (mail_commit.h RemoveMail),
//                    which finishes the commit;
//   kRsxCommitFailed a job could not be committed: the commit record stays
//                    beside the mail and a later pass finishes the commit
//                    (mail_commit.h); the mail is never converted again;
//   kRsxLeave        the mail file is not the caller's to delete: moved to
//                    SinkDrop/Ignored (bounce, "errors" mailbox), renamed
//                    ".bad" (the parser, the job library or the conversion
//                    refused it for what it holds: its sender is answered
//                    when the mail names one), or left in place (gone, or
//                    its ".bad" rename failed: LeftInPlace tells,
//                    and the caller must not convert it again, or its
//                    sender would be answered at every pass);
//   kRsxRetry        a fault of the machine (full disk, I/O error, no
//                    descriptors, a folder of its own read-only), an answer
//                    owed (below), or a file in use, locked or refused
//                    (IsEntryHeld of FaultCode: only this mail waits): what
//                    the attempt made is removed, the mail stays under its
//                    name for a later pass (FaultText, FaultCode). Such a
//                    fault adds no log line of its own: the caller's retry
//                    gate (or its waiting list) tells of it.
// The "smtpout" log lists a mail once it is taken: jobs committed, answered,
// or moved to Ignored as mail to the "errors" mailbox; its recipients there
// are those a job took (an entry that gives no usable number is left out).
// A fax mail none of whose entries gives a usable number still commits its
// fax job (the fax server sets a job without recipients aside), and its
// sender is answered that the fax has no usable number.
// An answer to the sender is owed until it is made: the steps only note
// it, and it is made once nothing but the end of the mail is left (before
// its commit record is written; before a refused mail is kept as ".bad").
// An answer that cannot be made for a fault of the machine (a full or
// read-only in or temp folder: passing_faults.h IsOwnWriteFault) is a
// passing fault of the mail: kRsxRetry with nothing of the mail made, so a
// later pass converts the mail and answers it. A passing fault after the
// answers were made (the commit record cannot be written) is kRsxRetry too,
// with AnswersMade true: the caller tells the next conversion of the mail
// (SetAnswered) not to answer again. Made answers are also marked beside
// the mail (sender_answer.h), so a stop or a kill before the mail's end
// makes no second answer at the restart either; only a process that ends
// between the answer and its mark answers it again, never not at all. An answer that can never be made
// (no single address to answer, refused by the report generator) is logged
// and the mail goes on.
// Nothing is thrown to the caller.
//
// One object per mail file, used by the download thread only. The
// configuration, report generator, utilities, status interface and MIME
// library handle are borrowed and outlive the object.
#pragma once

#include "gateway/rsx_recipients.h"
#include "helpers/tempfiles_c.h"
#include "mime/mime_entity.h"
#include "platform/jobfile/fax_frmt_message.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CMtaConfig;
class IReports;
class IStatusInterface;

enum : int {
    kRsxDone = 0,
    kRsxCommitFailed = 1,
    kRsxLeave = 2,
    kRsxRetry = 3,
};

// Answers to a sender (string resources of the service): the job format
// cannot hold the mail; the mail's content cannot be converted; no fax
// recipient gives a usable number.
enum : UINT { kRsxRefusedText = 2108, kRsxUnconvertibleText = 2109, kRsxNoFaxNumberText = 2110 };

// Job flags this conversion sets (bits of the fax server's job flags).
enum : DWORD {
    kJobFlagsMail = 0x1800,         // both jobs: submitted by mail
    kJobFlagSms = 0x80000,          // the SMS job
    kJobFlagRtfBody = 0x80,         // fax body is RTF
    kJobFlagHtmlBody = 0x200000,    // fax body is HTML
};

class CRSxMessage {
public:
    CRSxMessage(const char *mailPath, CMtaConfig *config, IReports *reports, IUtilities *utilities,
                IStatusInterface *status, CUtils *mimeLibrary);
    virtual ~CRSxMessage();
    CRSxMessage(const CRSxMessage &) = delete;
    CRSxMessage &operator=(const CRSxMessage &) = delete;

    // ProcessMessage - convert the mail once (results above).
    int ProcessMessage();

    // The steps of ProcessMessage, in its order. Each returns nonzero on
    // success unless said otherwise; they may raise ComError.
    HRESULT LoadMimeMessage();
    void GetSender();
    BOOL IsNDR();                    // nonzero: a delivery report
    void GetRecipients();
    BOOL IsErrorsMailbox();          // nonzero: addressed to "errors@"
    BOOL FindZqdAttachment();        // nonzero: a "zqd" attachment exists
    BOOL CreateJobFiles();           // the SMS job only when it can get a recipient
    void AddRecipients();
    BOOL IsTnefMail();               // zero: TNEF mail, refused and answered
    BOOL ProcessMessageAttachments();
    BOOL GatherBodyText();
    BOOL RenameJobFiles();

    // What the steps found (for the download thread's log and the tests).
    const std::u16string &Recipients() const { return m_recipients; }
    const std::u16string &SenderAddress() const { return m_senderAddress; }
    bool HasSmsRecipients() const { return m_smsRecipients; }
    bool HasFaxRecipients() const { return m_faxRecipients; }
    bool IsSmsBodyMissing() const { return m_smsBodyMissing; }
    // LeftInPlace - the mail was to be kept as ".bad" but could not be
    // renamed: it stays under its name (kRsxLeave).
    bool LeftInPlace() const { return m_leftInPlace; }
    // SetDroppedName - the name the mail file had when it was dropped
    // ("fax.eml"; the intake renames it): a mail kept as ".bad" is renamed
    // "<dropped name>.bad" beside it, so the administrator finds the mail
    // by the name it was dropped under; without one (or when that name is
    // taken) it is "<mail file name>.bad".
    void SetDroppedName(const std::string &name) { m_droppedName = name; }
    // SetAnswered - an earlier conversion of this mail in this run made its
    // answers (and administration message): they are not made again.
    void SetAnswered() { m_answered = true; }
    // SetToldBefore - an earlier conversion of this mail in this run stopped
    // with its answer owed, and logged what it tells the sender: not again.
    void SetToldBefore() { m_toldBefore = true; }
    // AnswersMade - whether the answers the mail owes were made (by this
    // conversion, or an earlier one: SetAnswered).
    bool AnswersMade() const { return m_answered; }
    // What a passing fault or a held file (kRsxRetry, kRsxCommitFailed)
    // stopped, and its code.
    const std::string &FaultText() const { return m_faultText; }
    HRESULT FaultCode() const { return m_faultCode; }

protected:
    // CreateMimeMessage - an empty message on the library handle.
    virtual HRESULT CreateMimeMessage(CMimeMessage **out);
    // CreateJob / CommitJob - the job library's Create and the move of a
    // committed job (seams for the tests' failing disks).
    virtual BOOL CreateJob(CFaxFrmtMessage *job, const char *path);
    virtual BOOL CommitJob(const char *from, const char *to);

private:
    // kDraftNameTries - new names tried for a draft whose name is taken.
    static constexpr int kDraftNameTries = 16;
    bool CreateDraft(CFaxFrmtMessage *job, const std::function<bool(std::string &)> &newName, const char *what,
                     std::string &path);
    BOOL ProcessAttachments(CMimeEntity *entity, int level);
    bool NewTempFile(const char *extension, char *path, int size, const char *logLine);
    BOOL SaveAttachment(CMimeEntity *entity, const std::string &extension);
    BOOL SaveAttachmentToTempFile(CMimeEntity *entity, const std::string &extension);
    BOOL SaveFaxBody(CMimeEntity *part, int kind);
    BOOL SaveSmsBody();
    // Answer - an answer owed to the sender: who it comes from and its
    // string resource.
    struct Answer {
        std::u16string senderName;
        UINT textId;
    };
    // OweAnswer - note an answer; MakeAnswers makes those not made yet (and
    // then the administration message noted), false when one is owed still
    // (LocalFault).
    void OweAnswer(const char16_t *senderName, UINT textId);
    [[nodiscard]] bool MakeAnswers();
    [[nodiscard]] bool AnswerSender(const Answer &answer);
    void KeepOneAnswerAddress();
    void DiscardJobs();
    void KeepMailAsBad(const char *why);
    // LocalFault - a passing fault of this machine: the mail is tried again.
    void LocalFault(const char *what, HRESULT hr);
    // Refuse - the mail cannot become jobs for what it holds: kept as
    // ".bad", its sender answered with string resource `answer`.
    void Refuse(const char *why, UINT answer);
    // MailFault - a step failed on the mail's content: LocalFault when `hr`
    // is no fault of the mail (the machine's, or a file in use, locked or
    // refused), else Refuse (kRsxUnconvertibleText).
    void MailFault(const char *what, HRESULT hr);
    // RefuseMail - the refusal carried out: answer, ".bad"; kRsxLeave.
    int RefuseMail();
    void AnswerNoFaxNumber();
    // Taken - an entry a job took, for the "smtpout" log.
    void Taken(const std::u16string &entry);
    int Retry(const char *what, HRESULT hr);
    void LogTaken();
    void MoveMailToIgnored();
    RecipientRules Rules() const;
    bool HasSmsEntry() const;

    std::string m_mailPath;
    std::string m_droppedName;             // "" when not known
    bool m_popMail = false;
    std::string m_faxJobPath, m_smsJobPath;
    std::u16string m_sender, m_senderAddress, m_recipients, m_subject;
    std::u16string m_senderField;          // the sender's field as it stands (encoded words kept)
    CFaxFrmtMessage *m_faxJob = nullptr;   // owned
    CFaxFrmtMessage *m_smsJob = nullptr;   // owned
    bool m_faxCreated = false, m_smsCreated = false;
    bool m_zqdMail = false;                // a "zqd" attachment: everything goes by fax
    velthlps::tempfiles_c m_tempFiles;
    // Names of the attachments written into the jobs: "rsa" + 8 hexadecimal
    // digits counted from a random start, as temporary files are named.
    unsigned m_nameSeed = 0;
    unsigned m_attachmentsSaved = 0;
    bool m_smsRecipients = false, m_faxRecipients = false, m_smsBodyMissing = false;
    bool m_localFault = false;             // a file of the jobs could not be written (passing)
    bool m_recordInTheWay = false;         // something not ours holds the commit record's name
    std::string m_faultText;
    HRESULT m_faultCode = S_OK;
    std::string m_refusal;                 // why the mail was refused ("": it was not)
    UINT m_refusalAnswer = kRsxRefusedText; // the answer to its sender
    bool m_leftInPlace = false;            // its ".bad" rename failed
    std::u16string m_taken;                // the recipient entries a job took, comma-separated
    std::vector<Answer> m_answers;         // answers owed to the sender, in order
    size_t m_answersMade = 0;              // how many of them were made
    bool m_answered = false;               // all of them were made (AnswersMade)
    bool m_toldBefore = false;             // SetToldBefore
    std::optional<std::string> m_adminNote; // an administration message owed after the answers
    int m_faxNumbersTaken = 0;             // fax recipients added to the fax job
    CMimeMessage *m_message = nullptr;     // owned
    CMimeEntity *m_root = nullptr;
    CMimeEntity *m_textPart = nullptr, *m_htmlPart = nullptr, *m_rtfPart = nullptr;

    CMtaConfig *m_config;
    IReports *m_reports;
    IUtilities *m_utilities;
    IStatusInterface *m_status;
    CUtils *m_mimeLibrary;
};
