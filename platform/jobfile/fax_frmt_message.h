// fax_frmt_message.h - the job-file library: one fax or SMS job per file.
//
// A job file (committed "*.sfm", new ones "*.sf_") is one UTF-8 XML document
// with a format version. The job owns its body and attachment files: they are
// copied into the storage folder "<job name without extension>.d/" beside the
// job, so a caller may delete its own files as soon as it has added them.
// Renaming only the extension (the commit ".sf_" -> ".sfm") keeps the storage;
// every other move goes through MoveFaxFrmtFile, which carries it along.
// Stored files and their folders are flushed on helper threads while the job
// goes on (storage_flusher.h); Close writes the job only once every one of
// them is on the disk.
//
// Writing: Create makes the new file (never over an existing one) and the job
// is written by Close, atomically: a temporary file in the same folder,
// fsync, rename over the job, fsync of the folder. A reader listing "*.sfm"
// therefore sees either nothing or a whole job. Until the first successful
// Close the file is empty, which no reader accepts as a job and which
// MoveFaxFrmtFile refuses to move, so a job whose Close failed can never be
// committed.
//
// Reading: Open reads a whole job, which comes from another program and is
// checked: size limits, version, numbers, and storage names that stay inside
// the storage folder. A file that fails any check does not open (false, last
// error ERROR_INVALID_DATA) and is left as it is; so does an entry that is no
// regular file of one link, which is never read or waited on
// (platform/files/shared_file.h). The stored files come from the other
// program too: their readers open them with OpenSharedFileBeneath of the
// job's storage folder (job_storage.h, StorageFolderOf).
//
// Flags, report type and flags, custom numbers and the submission type are
// opaque numbers for the library: their bits belong to the callers.
//
// Texts: wide texts are UTF-16 (any code point; a lone surrogate is stored as
// U+FFFD); ANSI texts and paths are UTF-8, and paths may use backslashes.
// Getters return pointers owned by the job, valid until the next change of
// the same field, Close, or the job's deletion.
//
// One object is used by one thread at a time; different objects may work on
// different jobs in parallel, in this and other processes.
#pragma once

#include "platform/core/wintypes.h"

#include <cstddef>
#include <functional>
#include <memory>

// personalinfo_s - one recipient (or the sender information) as callers fill
// it: zero-filled, then the fields below. Texts longer than a field are cut
// when the record is added; a field need not be terminated. The layout is
// fixed: callers address the fields by offset.
struct personalinfo_s {
    DWORD dwRecipType;       // 0: recipient type, 0 or 1 normal, 2 test
    BYTE reserved4[124];     // 4: kept zero
    char16_t szText1[64];    // 128: first text field (up to 63 characters)
    char16_t szText3[320];   // 256: third text field (up to 255 characters)
    char16_t szText2[64];    // 896: second text field (up to 63 characters)
    char16_t szText4[64];    // 1024: fourth text field (up to 63 characters)
    char szFaxNumber[64];    // 1152: fax number, ANSI (up to 63 bytes)
    char szNumber2[64];      // 1216: second number, ANSI (up to 63 bytes)
    char16_t szText5[76];    // 1280: fifth text field (up to 63 characters)
};
static_assert(sizeof(personalinfo_s) == 1432);
static_assert(offsetof(personalinfo_s, szText1) == 128 && offsetof(personalinfo_s, szText3) == 256);
static_assert(offsetof(personalinfo_s, szText2) == 896 && offsetof(personalinfo_s, szText4) == 1024);
static_assert(offsetof(personalinfo_s, szFaxNumber) == 1152 && offsetof(personalinfo_s, szNumber2) == 1216);
static_assert(offsetof(personalinfo_s, szText5) == 1280);

// faxrecip_s - what RecipFindNextEx gives: the recipient's type and number.
struct faxrecip_s {
    DWORD dwType;              // 1 normal, 2 test
    char szNumber[64];         // the fax number, ANSI, terminated
    char16_t szAddress[256];   // the e-mail address (cut at 255), terminated
};

// faxmessage_s - what the fax server knows of a received or sent fax.
struct faxmessage_s {
    BYTE reserved0[1800];      // kept zero
    char szRemoteNumber[64];   // 1800: the other station's number, ANSI
};
static_assert(offsetof(faxmessage_s, szRemoteNumber) == 1800);

// Limits of the job files this library writes and reads.
enum : DWORD {
    FAXFRMT_MAX_FILE_BYTES = 16u << 20,   // a job file larger than this is refused
    FAXFRMT_MAX_ATTACHMENTS = 1024,
    FAXFRMT_MAX_RECIPIENTS = 100000,
    FAXFRMT_MAX_TEXT = 65536,             // characters of a sender, subject or custom text
};

// IGenericFaxFrmtMessage - the job. Results: BOOL operations return nonzero
// on success, FALSE with the last error set on failure.
class IGenericFaxFrmtMessage {
public:
    // Lifecycle.
    // Create - a new, empty job at `path`; fails when the path exists or its
    // folder does not. The file exists (empty) when this returns nonzero.
    virtual BOOL Create(const char *path) = 0;
    // Open - read the job at `path` (see the file comment for the checks).
    virtual BOOL Open(const char *path) = 0;
    // Close - write the job when it was created or changed (atomically, see
    // above) and end it; with DeleteOnClose the job file and its storage are
    // removed instead. S_OK, or an HRESULT of the failure: the file then keeps
    // what it held before (an empty file for a new job). Closing a closed job
    // does nothing and returns S_OK.
    virtual HRESULT Close() = 0;
    // DeleteOnClose - make Close remove the job file and its storage.
    virtual void DeleteOnClose() = 0;
    // GetFilePath - the job's path as given to Create or Open ("" before).
    virtual const char *GetFilePath() = 0;

    // Fields written by the e-mail side.
    virtual DWORD GetFlags() = 0;
    virtual void SetFlags(DWORD flags) = 0;
    virtual DWORD GetSubmissionType() = 0;
    virtual void SetSubmissionType(DWORD type) = 0;   // 1: mail submission
    virtual DWORD GetPriority() = 0;
    virtual void SetPriority(DWORD priority) = 0;     // 0 normal, 1 low, 2 high
    virtual const char16_t *GetSender() = 0;
    virtual void SetSender(const char16_t *sender) = 0;
    virtual const char16_t *GetSubject() = 0;
    virtual void SetSubject(const char16_t *subject) = 0;

    // Recipients, in the order added.
    // RecipAdd - add a recipient: `address` is its e-mail address or null,
    // `info` its record (fax number, texts, type). FALSE for a null record or
    // beyond FAXFRMT_MAX_RECIPIENTS.
    virtual BOOL RecipAdd(const char16_t *address, const personalinfo_s *info) = 0;
    // RecipFindInit - start the enumeration; FALSE when there is no recipient.
    virtual BOOL RecipFindInit() = 0;
    // RecipFindNext - the next recipient's text (its e-mail address, or its
    // fax number when it has none) into `buffer` of `size` characters, cut to
    // fit and terminated; its record into `info` when not null. FALSE after
    // the last one or for a null buffer or zero size.
    virtual BOOL RecipFindNext(char16_t *buffer, DWORD size, personalinfo_s *info) = 0;
    // RecipFindNextEx - the next recipient's type and number (same cursor).
    virtual BOOL RecipFindNextEx(faxrecip_s *recip) = 0;

    // Body and attachments (copied into the job's storage, see above).
    // AddAttachment - copy the file in; its index (0, 1, ...), or -1.
    virtual int AddAttachment(const char *path) = 0;
    // GetAttachmentPath - the stored copy of attachment `index`, null when
    // there is none.
    virtual const char *GetAttachmentPath(int index) = 0;
    // SetBodyFile - copy the file in as the body (replacing an earlier one,
    // whose stored file is removed only once Close has written the job).
    virtual BOOL SetBodyFile(const char *path) = 0;
    // GetBodyFile - the stored body, null when the job has none.
    virtual const char *GetBodyFile() = 0;

    // Fields the fax server writes into its results.
    virtual DWORD GetReportType() = 0;
    virtual void SetReportType(DWORD type) = 0;
    virtual DWORD GetReportFlags() = 0;
    virtual void SetReportFlags(DWORD flags) = 0;
    virtual LONG GetCustomLong() = 0;
    virtual void SetCustomLong(LONG value) = 0;
    virtual const char16_t *GetCustomString() = 0;
    virtual void SetCustomString(const char16_t *text) = 0;
    virtual const char16_t *GetFaxLine() = 0;
    virtual void SetFaxLine(const char16_t *line) = 0;
    // GetSenderInfo - the sender's record (zero-filled when never set).
    virtual const personalinfo_s *GetSenderInfo() = 0;
    virtual void SetSenderInfo(const personalinfo_s *info) = 0;
    virtual const faxmessage_s *GetFaxMessage() = 0;
    virtual void SetFaxMessage(const faxmessage_s *message) = 0;

    virtual ~IGenericFaxFrmtMessage() = default;
};

// CFaxFrmtMessage - the library's job class.
class CFaxFrmtMessage : public IGenericFaxFrmtMessage {
public:
    CFaxFrmtMessage();
    ~CFaxFrmtMessage() override;
    CFaxFrmtMessage(const CFaxFrmtMessage &) = delete;
    CFaxFrmtMessage &operator=(const CFaxFrmtMessage &) = delete;

    BOOL Create(const char *path) override;
    BOOL Open(const char *path) override;
    HRESULT Close() override;
    void DeleteOnClose() override;
    const char *GetFilePath() override;
    DWORD GetFlags() override;
    void SetFlags(DWORD flags) override;
    DWORD GetSubmissionType() override;
    void SetSubmissionType(DWORD type) override;
    DWORD GetPriority() override;
    void SetPriority(DWORD priority) override;
    const char16_t *GetSender() override;
    void SetSender(const char16_t *sender) override;
    const char16_t *GetSubject() override;
    void SetSubject(const char16_t *subject) override;
    BOOL RecipAdd(const char16_t *address, const personalinfo_s *info) override;
    BOOL RecipFindInit() override;
    BOOL RecipFindNext(char16_t *buffer, DWORD size, personalinfo_s *info) override;
    BOOL RecipFindNextEx(faxrecip_s *recip) override;
    int AddAttachment(const char *path) override;
    // AddAttachmentWritten - a new attachment written straight into the
    // job's storage, without a copy: its file, named by the file-name part of
    // `name`, is made empty and `write` fills it through the descriptor it
    // is given (open for writing at offset 0, closed by the job) and returns
    // true; its index is returned and its bytes are flushed before the job
    // is written (Close fails when they cannot be). On any failure (also
    // when `write` returns false, with the last error it set) no file is
    // left and -1 is returned.
    int AddAttachmentWritten(const char *name, const std::function<bool(int fd)> &write);
    const char *GetAttachmentPath(int index) override;
    BOOL SetBodyFile(const char *path) override;
    const char *GetBodyFile() override;
    DWORD GetReportType() override;
    void SetReportType(DWORD type) override;
    DWORD GetReportFlags() override;
    void SetReportFlags(DWORD flags) override;
    LONG GetCustomLong() override;
    void SetCustomLong(LONG value) override;
    const char16_t *GetCustomString() override;
    void SetCustomString(const char16_t *text) override;
    const char16_t *GetFaxLine() override;
    void SetFaxLine(const char16_t *line) override;
    const personalinfo_s *GetSenderInfo() override;
    void SetSenderInfo(const personalinfo_s *info) override;
    const faxmessage_s *GetFaxMessage() override;
    void SetFaxMessage(const faxmessage_s *message) override;

private:
    struct Job;
    std::unique_ptr<Job> m_job;
};

// CreateFaxFrmtMessage - a new job object, null when out of memory.
CFaxFrmtMessage *CreateFaxFrmtMessage();
// DeleteFaxFrmtMessage - end the object (a job still open is closed without
// being written); null is ignored.
void DeleteFaxFrmtMessage(CFaxFrmtMessage *job);

// DiscardFaxFrmtFile - remove a job that is not to be sent: the file and its
// storage. A path that does not exist does nothing (its storage may belong to
// the committed job of the same name) and returns TRUE.
BOOL DiscardFaxFrmtFile(const char *path);
// DiscardFaxFrmtFiles - discard `count` jobs as DiscardFaxFrmtFile does, in
// three steps: every job file is removed, each folder that held one is
// flushed once, and only then are the removed jobs' storages deleted. So a
// crash at any point leaves every job either whole (file and storage: it is
// sent again) or gone, never a job without its files; a folder that cannot
// be flushed keeps the storages of its jobs. TRUE when every job is gone and
// flushed, else FALSE with the last error of the first failure.
BOOL DiscardFaxFrmtFiles(const char *const *paths, DWORD count);
// MoveFaxFrmtFile - move a job file and its storage to `target` (another
// folder or name, also across file systems), never replacing an existing
// file: ERROR_ALREADY_EXISTS. A source that is not a complete job (the empty
// file of a job never closed) is refused with ERROR_INVALID_DATA. On failure
// the job stays where it was.
BOOL MoveFaxFrmtFile(const char *source, const char *target);

// CreateFileNameA - a new job file name without folder: 32 hexadecimal digits
// of 128 random bits (platform/core/random_hex.h), ".", then `text` (e.g.
// "sf_"), into `buffer` of `size` bytes. FALSE when it does not fit or no
// random value can be had.
BOOL CreateFileNameA(const char *text, char *buffer, DWORD size);
