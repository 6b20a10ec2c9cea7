// rsx_message.cpp - CRSxMessage: loading the mail, its sender and
// recipients, the two temporary jobs, and their commit or discard. The
// bodies and attachments are in rsx_bodies.cpp.
#include "gateway/rsx_message.h"

#include "gateway/address_checks.h"
#include "gateway/mail_commit.h"
#include "gateway/passing_faults.h"
#include "gateway/sender_answer.h"
#include "gateway/reports.h"
#include "helpers/hlp_files.h"
#include "helpers/stream_on_file_with_offset.h"
#include "mime/email_message.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/core/paths.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_file.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/lintrel_app.h"
#include "service/status_interface.h"
#include "service/service_log.h"

#include <cstring>
#include <random>

namespace {

using mimetext::IEquals;
using mimetext::IStartsWith;
using mimetext::Trim;

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

std::string TempFolder() { return velt::platform::ProgramFolder() + "/temp"; }

bool EndsWithNoCase(const std::string &text, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return text.size() >= n && IEquals(std::string_view(text).substr(text.size() - n), suffix);
}

// DecodedField - the decoded value of the first field of that name ("").
std::u16string DecodedField(CMimeEntity *entity, const char *name)
{
    CHeaderField *field = entity ? entity->FindHeader(name) : nullptr;
    const WCHAR *value = field ? field->GetValueW() : nullptr;
    return value ? std::u16string(value) : std::u16string();
}

std::string RawField(CMimeEntity *entity, const char *name)
{
    CHeaderField *field = entity ? entity->FindHeader(name) : nullptr;
    return field ? field->GetValueA() : std::string();
}

}  // namespace

CRSxMessage::CRSxMessage(const char *mailPath, CMtaConfig *config, IReports *reports, IUtilities *utilities,
                         IStatusInterface *status, CUtils *mimeLibrary)
    : m_mailPath(mailPath ? mailPath : ""),
      m_tempFiles(TempFolder().c_str(), "rsa"),
      m_config(config),
      m_reports(reports),
      m_utilities(utilities),
      m_status(status),
      m_mimeLibrary(mimeLibrary)
{
    m_popMail = EndsWithNoCase(m_mailPath, ".rsp");
    m_faxJob = CreateFaxFrmtMessage();
    m_smsJob = CreateFaxFrmtMessage();
    m_nameSeed = std::random_device{}();
    velthlps::hlp_files_c::createdirectoryA(TempFolder().c_str());
}

CRSxMessage::~CRSxMessage()
{
    DeleteMimeMessage(m_message);
    DeleteFaxFrmtMessage(m_faxJob);
    DeleteFaxFrmtMessage(m_smsJob);
}

HRESULT CRSxMessage::CreateMimeMessage(CMimeMessage **out) { return ::CreateMimeMessage(out, m_mimeLibrary); }

BOOL CRSxMessage::CreateJob(CFaxFrmtMessage *job, const char *path) { return job->Create(path); }

BOOL CRSxMessage::CommitJob(const char *from, const char *to) { return MoveFaxFrmtFile(from, to); }

/*
 * ProcessMessage - the steps in order. Refusals that answer the sender end
 * the mail normally; a passing fault of this machine leaves the mail for a
 * later pass; only mail refused for what it holds (by the parser, the job
 * library or a step that cannot read it) is kept as ".bad", so no mail is
 * lost to a disk fault and no mail holds up the pass for good.
 */
int CRSxMessage::ProcessMessage()
{
    bool failed = false;
    BOOL converted = FALSE;
    try {
        HRESULT hr = LoadMimeMessage();
        if (FAILED(hr)) {
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                return kRsxLeave;   // gone: nothing to keep
            if (!IsMailFault(hr))   // the machine's fault, or in use, locked or refused: a later pass
                return Retry("the mail could not be read", hr);
            KeepMailAsBad("the mail could not be read");
            return kRsxLeave;
        }
        GetSender();
        if (IsNDR()) {
            MoveMailToIgnored();
            return kRsxLeave;
        }
        GetRecipients();
        m_subject = DecodedField(m_root, "Subject");
        if (IsErrorsMailbox()) {
            LogTaken();
            ServiceLogInfo("DloadThread: mail is moved to ignored");
            m_status->Log("Warning: Mail found sent to 'errors' mailbox. Mail ignored.");
            MoveMailToIgnored();
            return kRsxLeave;
        }
        m_utilities->ExtractEmailAddress(m_senderAddress, m_sender.c_str());
        ServiceLogInfo("DloadThread: extracted sender email address[%s]", Utf16ToUtf8(m_senderAddress).c_str());
        KeepOneAnswerAddress();
        m_zqdMail = FindZqdAttachment() != FALSE;
        if (!CreateJobFiles())
            return Retry("the jobs could not be created", m_faultCode);
        m_faxJob->SetSender(m_senderAddress.c_str());
        if (m_smsCreated)
            m_smsJob->SetSender(m_senderAddress.c_str());
        if (m_zqdMail)
            m_faxRecipients = true;
        else
            AddRecipients();
        ServiceLogInfo("DloadThread: setting subject[%s]", Utf16ToUtf8(m_subject).c_str());
        m_faxJob->SetSubject(m_subject.c_str());
        if (m_smsCreated)
            m_smsJob->SetSubject(m_subject.c_str());
        converted = IsTnefMail() && ProcessMessageAttachments() && GatherBodyText();
    } catch (const ComError &e) {
        if (!IsMailFault(e.Error())) {
            LocalFault("the conversion failed", e.Error());
        } else {
            ServiceLogError("DloadThread: COM error[0x%X, %s]", static_cast<unsigned>(e.Error()),
                            e.DescriptionA().c_str());
            failed = true;
        }
    } catch (...) {
        ServiceLogError("DloadThread: general exception");
        failed = true;
    }

    if (failed)
        Refuse("the conversion failed", kRsxUnconvertibleText);
    if (m_localFault || !m_refusal.empty()) {
        if (!m_localFault || IsMailFault(m_faultCode))
            m_status->Log("Failed to process mail.");
        DiscardJobs();
        if (m_localFault)
            return Retry(m_faultText.c_str(), m_faultCode);
        return RefuseMail();
    }

    /*
     * Close (write) the jobs that are to be committed: a job that cannot be
     * written whole is never committed. A job that is not committed is not
     * written: DiscardJobs removes it.
     */
    bool commitFax = converted && m_faxRecipients;
    bool commitSms = converted && m_smsRecipients && !m_smsBodyMissing;
    HRESULT faxClosed = commitFax ? m_faxJob->Close() : S_OK;
    HRESULT smsClosed = commitSms ? m_smsJob->Close() : S_OK;
    if (FAILED(faxClosed) || FAILED(smsClosed)) {
        HRESULT hr = FAILED(faxClosed) ? faxClosed : smsClosed;
        DiscardJobs();
        if (!IsMailFault(hr))
            return Retry("its jobs could not be written", hr);
        ServiceLogError("DloadThread: failed to write the job files[0x%X, 0x%X]", static_cast<unsigned>(faxClosed),
                        static_cast<unsigned>(smsClosed));
        m_status->Log("Failed to process mail.");
        Refuse("its jobs could not be written", kRsxUnconvertibleText);
        return RefuseMail();
    }
    if (commitFax && !m_zqdMail && m_faxNumbersTaken == 0)
        AnswerNoFaxNumber();
    if (!(converted ? RenameJobFiles() : MakeAnswers())) {
        DiscardJobs();   // those not named in the commit record
        if (m_localFault)
            return Retry(m_faultText.c_str(), m_faultCode);
        if (m_recordInTheWay)
            return kRsxLeave;   // the next pass sets the entry aside and converts the mail again
        return kRsxCommitFailed;
    }
    DiscardJobs();
    LogTaken();
    return kRsxDone;
}

/*
 * RefuseMail - the mail ends here for what it holds: its sender hears why,
 * and only then is the mail kept as ".bad" for the administrator. While
 * the answer is owed the mail stays under its name for a later pass.
 */
int CRSxMessage::RefuseMail()
{
    velthlps::stringw_c reportsSender = m_config->GetReportsSender();
    OweAnswer(reportsSender.c_str(), m_refusalAnswer);
    if (!MakeAnswers())
        return Retry(m_faultText.c_str(), m_faultCode);
    KeepMailAsBad(m_refusal.c_str());
    return kRsxLeave;
}

/*
 * AnswerNoFaxNumber - the fax job went out with no recipient (no fax entry
 * gave a usable number): the fax server sets it aside unsent, so the sender
 * hears it here, as a mail refused for what it holds is answered.
 */
void CRSxMessage::AnswerNoFaxNumber()
{
    if (!m_toldBefore)   // told by the conversion whose answer is still owed: once per outage
        ServiceLogWarning("DloadThread: no fax recipient of the mail gives a usable number, the sender is told[%s]",
                          Utf16ToUtf8(m_recipients).c_str());
    velthlps::stringw_c reportsSender = m_config->GetReportsSender();
    OweAnswer(reportsSender.c_str(), kRsxNoFaxNumberText);
}

void CRSxMessage::LocalFault(const char *what, HRESULT hr)
{
    if (m_localFault)
        return;
    m_localFault = true;
    m_faultText = what;
    m_faultCode = hr;
}

void CRSxMessage::Refuse(const char *why, UINT answer)
{
    if (!m_refusal.empty())
        return;
    m_refusal = why;
    m_refusalAnswer = answer;
}

void CRSxMessage::MailFault(const char *what, HRESULT hr)
{
    if (!IsMailFault(hr))
        LocalFault(what, hr);
    else
        Refuse(what, kRsxUnconvertibleText);
}

int CRSxMessage::Retry(const char *what, HRESULT hr)
{
    m_faultText = what;
    m_faultCode = hr;
    if (IsMailFault(hr))   // a fault of the machine or a waiting entry is told of once by the caller
        ServiceLogError("DloadThread: mail file[%s] left for a later pass: %s[0x%X]", m_mailPath.c_str(), what,
                        static_cast<unsigned>(hr));
    return kRsxRetry;
}

// LogTaken - a "zqd" mail names its recipients in its file: its entries
// are listed as they stand; any other lists the entries a job took.
void CRSxMessage::LogTaken()
{
    const std::u16string &listed = m_zqdMail ? m_recipients : m_taken;
    m_utilities->WriteSmtpLog(1, m_sender.c_str(), listed.c_str(), m_subject.c_str(), nullptr);
}

/*
 * LoadMimeMessage - parse the mail file (read access, every sharing).
 */
HRESULT CRSxMessage::LoadMimeMessage()
{
    HRESULT hr = CreateMimeMessage(&m_message);
    if (FAILED(hr)) {
        ServiceLogError("DloadThread: failed to create MIME message instance[0x%X]", static_cast<unsigned>(hr));
        return hr;
    }
    CStreamOnFileWithOffset file;
    std::string refusal;   // the mail file comes from the shared sink-drop folder
    HANDLE handle = velt::platform::OpenSharedFileHandle(
        m_mailPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, refusal);
    hr = handle == INVALID_HANDLE_VALUE ? HresultFromLastError() : file.AttachHandle(handle);
    if (FAILED(hr)) {
        ServiceLogError("DloadThread: failed to init stream on file[0x%X]", static_cast<unsigned>(hr));
        return hr;
    }
    hr = m_message->LoadFromStream(&file);
    if (FAILED(hr)) {
        ServiceLogError("DloadThread: failed to load file[0x%X]", static_cast<unsigned>(hr));
        return hr;
    }
    m_root = m_message;
    return S_OK;
}

void CRSxMessage::GetSender()
{
    m_sender = DecodedField(m_root, "Sender");
    m_senderField = Utf8ToUtf16(RawField(m_root, "Sender"));
    if (m_sender.empty()) {
        m_sender = DecodedField(m_root, "From");
        m_senderField = Utf8ToUtf16(RawField(m_root, "From"));
    }
    ServiceLogInfo("DloadThread: message from[%s]", Utf16ToUtf8(m_sender).c_str());
}

/*
 * KeepOneAnswerAddress - the sender's address becomes the jobs' sender, and
 * every answer (reports, fax results) goes to it: one address or nobody. A
 * field that lists several mailboxes has none to answer; the list is read
 * in the field as it stands, where an encoded display name ("Smith, John"
 * encoded) holds no separator.
 */
void CRSxMessage::KeepOneAnswerAddress()
{
    if (!IsAddressList(m_senderField) && IsOneAddress(m_senderAddress))
        return;
    ServiceLogWarning("DloadThread: the sender gives no single address to answer, nothing will go back to it[%s]",
                      Utf16ToUtf8(m_senderAddress).c_str());
    m_senderAddress.clear();
}

BOOL CRSxMessage::IsNDR()
{
    const char *type = m_root->GetContentType();
    ServiceLogInfo("IsNDR: root content-type[%s]", type);
    if (!IStartsWith(type, "multipart/report"))
        return FALSE;
    ServiceLogInfo("DloadThread: NDR detected, ignoring the email");
    return TRUE;
}

/*
 * GetRecipients - the envelope recipients of "x-receiver", each unwrapped
 * (IMCEA, "UTF8-"), else the "To" header.
 */
void CRSxMessage::GetRecipients()
{
    std::string raw = RawField(m_root, "x-receiver");
    ServiceLogInfo("DloadThread: x-receiver: [%s]", raw.c_str());
    std::vector<std::string> addresses;
    m_utilities->FindEmailAddresses(raw.c_str(), addresses);
    std::string seps = m_config->GetFieldSeparators();
    char separator = seps.empty() ? '.' : seps[0];
    m_recipients.clear();
    for (const std::string &address : addresses) {
        ServiceLogInfo("ProcessEML: extracting ZQ recipient from [%s]", address.c_str());
        std::string decoded = DecodeImceaAddress(address, separator, *m_utilities);
        std::u16string entry;
        if (decoded.size() > 5 && IStartsWith(decoded, "UTF8-")) {
            ServiceLogInfo("DloadThread: extended encapsulation[%s], decoding...", decoded.c_str());
            std::string rest = decoded.substr(5);
            if (velt::charset::IsValidUtf8(rest)) {
                entry = Utf8ToUtf16(rest);
            } else {
                ServiceLogWarning("DloadThread: cannot decode UTF8 x-zqreceiver field[%s], err[%d], will use as is",
                                  decoded.c_str(), static_cast<int>(ERROR_NO_UNICODE_TRANSLATION));
                entry = Utf8ToUtf16(decoded);
            }
        } else {
            entry = Utf8ToUtf16(decoded);
        }
        if (!m_recipients.empty())
            m_recipients += u',';
        m_recipients += entry;
    }
    if (m_recipients.empty()) {
        ServiceLogInfo("DloadThread: no x-receiver found, using To header");
        m_recipients = TrimBlanks(DecodedField(m_root, "To"));
    }
    ServiceLogInfo("DloadThread: message to[%s]", Utf16ToUtf8(m_recipients).c_str());
}

BOOL CRSxMessage::IsErrorsMailbox() { return IsErrorsMailboxIn(m_recipients) ? TRUE : FALSE; }

/*
 * CreateJobFiles - the fax job and the SMS job, both new files in the
 * outgoing folder. The SMS job is made only when a recipient entry is for
 * SMS and the mail has no "zqd" file (which sends it all by fax): any other
 * mail never gives it a recipient, so its file would only be made and
 * removed again. When the SMS job cannot be made the fax job made before it
 * is discarded, so no empty ".sf_" is left behind.
 */
BOOL CRSxMessage::CreateJobFiles()
{
    if (!m_faxJob || !m_smsJob) {
        m_faultCode = E_OUTOFMEMORY;
        ServiceLogError("DloadThread: failed to create temporary fax sfm file[%s]", "out of memory");
        return FALSE;
    }
    std::string outDir = m_config->GetOutDir();
    auto faxName = [&](std::string &path) {
        char name[256] = "";
        bool named = CreateFileNameA("sf_", name, sizeof name);
        path = outDir + "/" + mailcommit::kOwnDraftPrefix + name;   // a draft only this MTA makes
        return named;
    };
    if (!CreateDraft(m_faxJob, faxName, "fax", m_faxJobPath)) {
        m_faultCode = HresultFromLastError();
        if (!IsOwnWriteFault(m_faultCode))
            ServiceLogError("DloadThread: failed to create temporary fax sfm file[%s]", m_faxJobPath.c_str());
        return FALSE;
    }
    m_faxCreated = true;
    m_faxJob->SetFlags(m_faxJob->GetFlags() | kJobFlagsMail);
    m_faxJob->SetSubmissionType(1);
    m_faxJob->SetPriority(PriorityFromHeaders(RawField(m_root, "Importance"), RawField(m_root, "x-Priority")));
    if (m_zqdMail || !HasSmsEntry())
        return TRUE;

    auto smsName = [&](std::string &path) {
        char name[300] = "", full[4096] = "";
        bool named = velthlps::hlp_files_c::generatefilenameA(outDir.c_str(), "sf_", name, sizeof name, full,
                                                              sizeof full, mailcommit::kOwnDraftPrefix);
        path = named ? full : "";
        return named;
    };
    if (!CreateDraft(m_smsJob, smsName, "sms", m_smsJobPath)) {
        m_faultCode = HresultFromLastError();
        if (!IsOwnWriteFault(m_faultCode))
            ServiceLogError("DloadThread: failed to create temporary sms sfm file[%s]", m_smsJobPath.c_str());
        DiscardJobs();
        return FALSE;
    }
    m_smsCreated = true;
    m_smsJob->SetFlags(m_smsJob->GetFlags() | kJobFlagsMail | kJobFlagSms);
    m_smsJob->SetSubmissionType(1);
    return TRUE;
}

/*
 * CreateDraft - `job` created under a new name from `newName`. The outgoing
 * folder is shared: a name (or its storage folder's name) found taken means
 * another name, never a failed mail or a stopped pass. False, with the last
 * error, when no name can be made or the create fails otherwise.
 */
bool CRSxMessage::CreateDraft(CFaxFrmtMessage *job, const std::function<bool(std::string &)> &newName,
                              const char *what, std::string &path)
{
    for (int attempt = 0; attempt < kDraftNameTries; ++attempt) {
        if (!newName(path))
            return false;
        ServiceLogInfo("DloadThread: creating SFM for %s[%s]", what, path.c_str());
        SetLastError(ERROR_SUCCESS);   // only this create's own failure may say "taken"
        if (CreateJob(job, path.c_str()))
            return true;
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return false;
        ServiceLogWarning("DloadThread: [%s] or its storage was taken by an entry not of this MTA: another name",
                          path.c_str());
    }
    return false;
}

BOOL CRSxMessage::FindZqdAttachment()
{
    ServiceLogInfo("DloadThread: checking for zqd file");
    for (CMimeEntity *part : CMimePartWalker(m_root).GetAttachments()) {
        std::string name = Utf16ToUtf8(part->GetFileName() ? part->GetFileName() : u"");
        size_t dot = name.find('.');
        if (dot != std::string::npos && IEquals(std::string_view(name).substr(dot + 1), "zqd")) {
            ServiceLogInfo("DloadThread: found zqd attachment[%s]", name.c_str());
            return TRUE;
        }
    }
    return FALSE;
}

// HasSmsEntry - whether AddRecipients will find an SMS recipient (it sorts
// the same entries by the same rules).
bool CRSxMessage::HasSmsEntry() const
{
    RecipientRules rules = Rules();
    for (const std::u16string &entry : SplitRecipientEntries(m_recipients))
        if (ClassifyRecipient(entry, rules).sms)
            return true;
    return false;
}

RecipientRules CRSxMessage::Rules() const
{
    RecipientRules rules;
    rules.smsDomain = Utf8ToUtf16(m_config->GetDomainSMS());
    rules.faxDomain = Utf8ToUtf16(m_config->GetDomainFax());
    rules.separators = Utf8ToUtf16(m_config->GetFieldSeparators());
    rules.lotusNotes = m_config->m_lotusNotes != 0;
    rules.popMail = m_popMail;
    rules.aliasAtServer = m_config->m_aliasAtServer != 0;
    return rules;
}

/*
 * AddRecipients - each entry to its job; entries that give no number or
 * cannot be added are skipped with a log line.
 */
void CRSxMessage::AddRecipients()
{
    RecipientRules rules = Rules();
    std::vector<std::u16string> entries = SplitRecipientEntries(m_recipients);
    for (size_t n = 0; n < entries.size(); ++n) {
        int index = static_cast<int>(n);
        RecipientKind kind = ClassifyRecipient(entries[n], rules);
        std::string entryText = Utf16ToUtf8(entries[n]);
        ServiceLogInfo("DloadThread: extracting recipient alias. '%s' [1.0#%d]", entryText.c_str(), index);
        std::u16string alias = RecipientAlias(entries[n], rules);
        if (kind.sms) {
            ServiceLogInfo("DloadThread: found SMS recipient. [1.1#%d]", index);
            m_smsRecipients = true;
        } else {
            ServiceLogInfo("DloadThread: found FAX recipient. [1.1#%d]", index);
            m_faxRecipients = true;
        }
        if (alias.size() >= 2 && alias.front() == u'\'' && alias.back() == u'\'')
            alias = alias.substr(1, alias.size() - 2);
        std::string aliasText = Utf16ToUtf8(alias);
        ServiceLogInfo("DloadThread: parsing recipient alias for fax information. '%s' [1.1#%d]", aliasText.c_str(),
                       index);
        personalinfo_s record{};
        if (!ParseAliasIntoRecord(alias, rules, *m_utilities, record)) {
            ServiceLogWarning("DloadThread: alias NOT processed and ignored[%s] [1.2#%d]", aliasText.c_str(), index);
            continue;
        }
        ServiceLogInfo("DloadThread: alias processed. Number:'%s'. [1.2#%d]", record.szFaxNumber, index);
        if (kind.sms) {
            if (!m_smsJob->RecipAdd(nullptr, &record))
                ServiceLogError("DloadThread: could not add non-fax recipient: '%s' [1.2#%d]", aliasText.c_str(),
                                index);
            else
                Taken(entries[n]);
            continue;
        }
        if (m_config->IsADMode() && kind.genericDomain) {
            if (std::shared_ptr<IPubContacts> contacts = GetPubContacts())
                contacts->FindContact(alias.c_str(), &record);
            // A contact whose fax number the record cannot hold gives no
            // number (pub_contacts.h): refused as an alias without one.
            if (record.szFaxNumber[0] == 0) {
                ServiceLogWarning("DloadThread: alias NOT processed and ignored[%s] [1.2#%d]", aliasText.c_str(),
                                  index);
                continue;
            }
        }
        if (!m_faxJob->RecipAdd(nullptr, &record)) {
            ServiceLogError("DloadThread: could not add fax recipient: '%s' [1.2#%d]", aliasText.c_str(), index);
            continue;
        }
        ++m_faxNumbersTaken;
        Taken(entries[n]);
    }
}

void CRSxMessage::Taken(const std::u16string &entry)
{
    if (!m_taken.empty())
        m_taken += u',';
    m_taken += entry;
}

/*
 * RenameJobFiles - commit each job that is to be sent ("sf_" -> "sfm",
 * never over an existing job), after its commit record is on the disk
 * (mail_commit.h): from then on the record owns the drafts it lists, which
 * are never discarded. The answers the mail owes are made first: no job
 * goes out while its answer is owed, and a record, once written, is
 * finished with nothing owed (a process ended before the answer would
 * otherwise leave a record whose jobs go out unanswered). FALSE when an
 * answer is owed or the record could not be written (a local fault:
 * nothing was committed) or a commit failed (the record finishes it later).
 */
BOOL CRSxMessage::RenameJobFiles()
{
    bool fax = m_faxRecipients;
    bool sms = m_smsRecipients && !m_smsBodyMissing;
    std::vector<std::string> drafts;
    if (fax)
        drafts.push_back(m_faxJobPath);
    if (sms)
        drafts.push_back(m_smsJobPath);
    if (!MakeAnswers())
        return FALSE;
    if (drafts.empty())
        return TRUE;
    if (!mailcommit::WriteRecord(m_mailPath, drafts)) {
        HRESULT hr = HresultFromLastError();
        if (GetLastError() == ERROR_INVALID_DATA) {
            ServiceLogError("DloadThread: the commit record of[%s] cannot be written: something not ours holds its "
                            "name; the mail is left for the next pass",
                            m_mailPath.c_str());
            m_recordInTheWay = true;
            return FALSE;
        }
        if (!IsOwnWriteFault(hr))
            ServiceLogError("DloadThread: failed to write the commit record of[%s], err[0x%X]", m_mailPath.c_str(),
                            static_cast<unsigned>(hr));
        LocalFault("the commit record could not be written", hr);
        return FALSE;
    }
    m_faxCreated = m_faxCreated && !fax;
    m_smsCreated = m_smsCreated && !sms;

    bool ok = true;
    auto commit = [&](const std::string &from, const char *what) {
        std::string to;
        if (mailcommit::CommitDraft(from, [this](const char *f, const char *t) { return CommitJob(f, t); }, to))
            return true;
        m_faultCode = HresultFromLastError();
        m_faultText = "a job could not be committed";
        ServiceLogError("DloadThread: failed to rename %s file[%s] to [%s], err[%d]", what, from.c_str(), to.c_str(),
                        static_cast<int>(GetLastError()));
        return false;
    };
    if (fax)
        ok = commit(m_faxJobPath, "fax") && ok;
    if (ok && sms)
        ok = commit(m_smsJobPath, "sms") && ok;
    return ok ? TRUE : FALSE;
}

/*
 * DiscardJobs - remove the temporary jobs that exist; a committed job is
 * no longer at its temporary path, so discarding that path does nothing.
 */
void CRSxMessage::DiscardJobs()
{
    if (m_faxCreated) {
        m_faxJob->DeleteOnClose();
        m_faxJob->Close();
        DiscardFaxFrmtFile(m_faxJobPath.c_str());
        m_faxCreated = false;
    }
    if (m_smsCreated) {
        m_smsJob->DeleteOnClose();
        m_smsJob->Close();
        DiscardFaxFrmtFile(m_smsJobPath.c_str());
        m_smsCreated = false;
    }
}

/*
 * KeepMailAsBad - under its dropped name when that is known and free (a
 * rename never replaces), else under its own. A mail that cannot be renamed
 * at all stays where it is (LeftInPlace): the caller keeps it from being
 * converted, and answered, again.
 */
void CRSxMessage::KeepMailAsBad(const char *why)
{
    if (!m_droppedName.empty()) {
        std::string folder = m_mailPath.substr(0, m_mailPath.find_last_of('/') + 1);
        std::string bad = folder + m_droppedName + ".bad";
        if (MoveFileA(m_mailPath.c_str(), bad.c_str())) {
            ForgetAnswered(m_mailPath);
            ServiceLogError("DloadThread: mail file[%s] kept as [%s]: %s", m_mailPath.c_str(), bad.c_str(), why);
            return;
        }
    }
    if (m_utilities->RenameToBad(m_mailPath.c_str())) {
        ForgetAnswered(m_mailPath);
        ServiceLogError("DloadThread: mail file[%s] kept as [%s.bad]: %s", m_mailPath.c_str(), m_mailPath.c_str(), why);
        return;
    }
    m_leftInPlace = true;
    ServiceLogError("DloadThread: mail file[%s] could not be kept as .bad, err[%d]: it is left in place and not "
                    "converted again until the service starts again: %s",
                    m_mailPath.c_str(), static_cast<int>(GetLastError()), why);
}

void CRSxMessage::MoveMailToIgnored()
{
    if (!m_utilities->MoveToIgnored(m_mailPath.c_str()))
        KeepMailAsBad("it could not be moved to the ignored folder");
    else
        ForgetAnswered(m_mailPath);
}
