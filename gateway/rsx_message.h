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
// Results of ProcessMessage (the caller deletes the mail file only on 0):
//   kRsxDone         the mail is done: jobs committed, or refused with an
//                    answer to its sender (TNEF mail, SMS without a body);
//   kRsxCommitFailed a job could not be committed: the mail file was renamed
//                    ".bad" (nothing is left to delete), the uncommitted jobs
//                    were discarded;
//   kRsxLeave        the mail file is not the caller's to delete: moved to
//                    SinkDrop/Ignored (bounce, "errors" mailbox), renamed
//                    ".bad" (unreadable mail, any failure while converting),
//                    or left in place for a later pass (file in use, no job
//                    could be created).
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

#include <string>

class CMtaConfig;
class IReports;
class IStatusInterface;

enum : int {
    kRsxDone = 0,
    kRsxCommitFailed = 1,
    kRsxLeave = 2,
};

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

protected:
    // CreateMimeMessage - an empty message on the library handle.
    virtual HRESULT CreateMimeMessage(CMimeMessage **out);
    // CreateJob / CommitJob - the job library's Create and the move of a
    // committed job (seams for the tests' failing disks).
    virtual BOOL CreateJob(CFaxFrmtMessage *job, const char *path);
    virtual BOOL CommitJob(const char *from, const char *to);

private:
    BOOL ProcessAttachments(CMimeEntity *entity, int level);
    bool NewTempFile(const char *extension, char *path, int size, const char *logLine);
    BOOL SaveAttachment(CMimeEntity *entity, const std::string &extension);
    BOOL SaveAttachmentToTempFile(CMimeEntity *entity, const std::string &extension);
    BOOL SaveFaxBody(CMimeEntity *part, int kind);
    BOOL SaveSmsBody();
    void AnswerSender(const char16_t *senderName, UINT textId);
    void KeepOneAnswerAddress();
    void DiscardJobs();
    void KeepMailAsBad(const char *why);
    void MoveMailToIgnored();
    RecipientRules Rules() const;
    bool HasSmsEntry() const;

    std::string m_mailPath;
    bool m_popMail = false;
    std::string m_faxJobPath, m_smsJobPath;
    std::u16string m_sender, m_senderAddress, m_recipients, m_subject;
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
    bool m_ioFailure = false;              // a body or attachment could not be written
    CMimeMessage *m_message = nullptr;     // owned
    CMimeEntity *m_root = nullptr;
    CMimeEntity *m_textPart = nullptr, *m_htmlPart = nullptr, *m_rtfPart = nullptr;

    CMtaConfig *m_config;
    IReports *m_reports;
    IUtilities *m_utilities;
    IStatusInterface *m_status;
    CUtils *m_mimeLibrary;
};
