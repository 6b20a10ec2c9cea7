// rsx_bodies.cpp - CRSxMessage's content steps: the TNEF refusal, the
// attachments of both jobs, the fax body (UTF-8, HTML framed) and the SMS
// body (UTF-16LE with a byte-order mark).
//
// Whose fault a failure is decides what becomes of the mail:
// - a temporary file or a job's stored file of ours that cannot be made or
//   written is the machine's (LocalFault): ProcessMessage leaves the mail
//   for a later pass instead of sending a job without the content the
//   sender gave it;
// - a part that cannot be read, or content the job library refuses, is the
//   mail's unless its code is a passing fault of the machine (MailFault):
//   the mail alone ends, kept as ".bad" with its sender answered, and the
//   pass goes on with the next mail. A mail never stops the pass for good.
// A failure of the machine adds no line of its own: the conversion's retry
// gate tells the outage once as it starts and once as it ends, however
// often the mail is tried meanwhile; a failure of the mail is told each time.
#include "gateway/rsx_message.h"

#include "gateway/body_files.h"
#include "gateway/html_text_extract.h"
#include "gateway/passing_faults.h"
#include "gateway/reports.h"
#include "gateway/sender_answer.h"
#include "mime/email_message.h"
#include "platform/charset/charset.h"
#include "platform/com/comerror.h"
#include "platform/core/lasterror.h"
#include "platform/core/random_hex.h"
#include "platform/files/shared_folders.h"
#include "platform/files/sync_io.h"
#include "platform/jobfile/job_storage.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/status_interface.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using mimetext::IEquals;
using mimetext::IStartsWith;
using mimetext::Trim;

using velt::charset::Utf16ToUtf8;

enum BodyKind { kBodyText, kBodyHtml, kBodyRtf };

// The largest decoded part read whole for the SMS text.
constexpr size_t kSmsSourceMaxBytes = 16u << 20;
constexpr size_t kMaxExtensionChars = 16;
constexpr char kNoTempFile[] = "Failed to get a temporary file while processing mail.";
constexpr char kNoBodyFile[] = "Failed to set body file while processing mail.";
constexpr char kNoAttachment[] = "Failed to add an attachment to a job while processing mail.";
constexpr char kAnswerOwed[] = "the answer to its sender could not be made";

// SafeExtension - the text after the last dot when it is 1 to 16 letters and
// digits, else "dat": the extension comes from the mail and ends up in a
// file name.
std::string SafeExtension(std::string_view name, char separator)
{
    size_t dot = name.rfind(separator);
    if (dot == std::string_view::npos)
        return "dat";
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > kMaxExtensionChars)
        return "dat";
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return "dat";
    return std::string(ext);
}

// ErrnoResult - the HRESULT of the system's last failure.
HRESULT ErrnoResult() { return HRESULT_FROM_WIN32(SetLastErrorFromErrno()); }

// CopyPartTo - the decoded body of a leaf written to `fd`; S_OK or the
// failure of the read or the write. *writeFailed tells which: a read
// failure belongs to the mail, a write failure to the file of ours.
HRESULT CopyPartTo(CMimeEntity *part, int fd, bool *writeFailed)
{
    *writeFailed = false;
    ComPtr<IStream> body;
    HRESULT hr = part->GetBodyStream(body.Receive());
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    char block[65536];
    unsigned long long written = 0;
    for (;;) {
        ULONG done = 0;
        hr = body->Read(block, sizeof block, &done);
        if (FAILED(hr) || done == 0)
            break;
        if (!velt::jobfile::WriteStored(fd, block, done, written)) {
            *writeFailed = true;
            return ErrnoResult();
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// CopyPartToFile - the decoded body of a leaf into the file (replaced);
// *created tells whether the file could be made, *writeFailed as above
// (a file that cannot be made or closed is a write failure too).
HRESULT CopyPartToFile(CMimeEntity *part, const char *path, bool *created, bool *writeFailed)
{
    int fd = velt::platform::EntryOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    *created = fd >= 0;
    *writeFailed = fd < 0;
    if (fd < 0)
        return ErrnoResult();
    HRESULT hr = CopyPartTo(part, fd, writeFailed);
    if (::close(fd) != 0 && SUCCEEDED(hr)) {
        hr = ErrnoResult();
        *writeFailed = true;
    }
    return hr;
}

// ReadPart - up to `limit` decoded bytes of a leaf.
HRESULT ReadPart(CMimeEntity *part, std::string &out, size_t limit)
{
    out.clear();
    ComPtr<IStream> body;
    HRESULT hr = part->GetBodyStream(body.Receive());
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    char block[65536];
    while (out.size() < limit) {
        ULONG done = 0;
        hr = body->Read(block, sizeof block, &done);
        if (FAILED(hr))
            return hr;
        if (done == 0)
            break;
        out.append(block, std::min<size_t>(done, limit - out.size()));
    }
    return S_OK;
}

std::u16string TrimmedText(std::u16string s)
{
    auto blank = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' || c == 0xFEFF ||
               c == 0xA0;
    };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// BodyOrder - the fax body kinds in the order IZQ_rsa_bdyfrmt prefers them.
const BodyKind *BodyOrder(LONG setting)
{
    static const BodyKind kOrders[][3] = {
        {kBodyHtml, kBodyText, kBodyRtf}, {kBodyText, kBodyHtml, kBodyRtf}, {kBodyRtf, kBodyText, kBodyHtml},
        {kBodyText, kBodyRtf, kBodyHtml}, {kBodyHtml, kBodyRtf, kBodyText}, {kBodyRtf, kBodyHtml, kBodyText},
    };
    return setting >= 0 && setting <= 5 ? kOrders[setting] : kOrders[3];
}

std::string ResourceA(UINT id) { return Utf16ToUtf8(LoadResourceText(id)); }

}  // namespace

void CRSxMessage::OweAnswer(const char16_t *senderName, UINT textId)
{
    m_answers.push_back({senderName ? senderName : u"", textId});
}

/*
 * MakeAnswers - each answer is made once per object: a second call makes
 * only those a failure left; none when they were made before (SetAnswered,
 * or the mail's durable mark). The administration message follows the
 * answers, so a mail tried again for an owed answer tells the administrator
 * once too. The mark beside the mail (sender_answer.h) is written before
 * the answers (one that cannot be is an answer owed) and after them, so no
 * later conversion, in this run or the next, answers again.
 */
bool CRSxMessage::MakeAnswers()
{
    if (m_answered || (!m_answers.empty() && IsMarkedAnswered(m_mailPath))) {
        m_answered = true;
        return true;
    }
    if (m_answersMade < m_answers.size() && !MarkAnswering(m_mailPath)) {
        HRESULT hr = HresultFromLastError();
        if (!IsOwnWriteFault(hr))
            ServiceLogError("DloadThread: the answer mark of[%s] cannot be written, err[0x%X]", m_mailPath.c_str(),
                            static_cast<unsigned>(hr));
        LocalFault(kAnswerOwed, hr);
        return false;
    }
    for (; m_answersMade < m_answers.size(); ++m_answersMade)
        if (!AnswerSender(m_answers[m_answersMade]))
            return false;
    if (m_adminNote && m_reports && !m_reports->createadminmessage(m_adminNote->c_str(), nullptr, 0, nullptr))
        ServiceLogError("DloadThread: the administration message could not be made, the administrator is not told "
                        "[%s]",
                        m_adminNote->c_str());
    m_adminNote.reset();
    m_answered = true;
    if (!m_answers.empty() && !MarkAnswered(m_mailPath))
        ServiceLogError("DloadThread: the answer mark of[%s] could not be written, err[%d]: only this run knows the "
                        "sender is answered",
                        m_mailPath.c_str(), static_cast<int>(GetLastError()));
    return true;
}

/*
 * AnswerSender - false when the answer is owed still: the report generator
 * met a fault of the machine (its last error says which). Anything else it
 * refuses can never be made: logged, and the mail goes on.
 */
bool CRSxMessage::AnswerSender(const Answer &answer)
{
    if (::AnswerSender(m_reports, answer.senderName, m_senderAddress, answer.textId) != AnswerOutcome::kOwed)
        return true;
    LocalFault(kAnswerOwed, HresultFromLastError());
    return false;
}

/*
 * IsTnefMail - a TNEF part left in the mail (the download thread converts
 * TNEF mail it recognises) is refused: the sender and the administrator
 * are told.
 */
BOOL CRSxMessage::IsTnefMail()
{
    for (CMimeEntity *part : CMimePartWalker(m_root).GetLeafParts()) {
        const WCHAR *name = part->GetFileName();
        ServiceLogInfo("DloadThread: bodypart, content-type[%s], filename[%s]", part->GetContentType(),
                       name ? Utf16ToUtf8(name).c_str() : "");
    }
    for (CMimeEntity *part : CMimePartWalker(m_root).GetLeafParts()) {
        if (!IEquals(Trim(part->GetContentType()), "application/ms-tnef"))
            continue;
        ServiceLogInfo("DloadThread: found TNEF message, ignoring the email");
        m_status->Log("TNEF mail found.");
        velthlps::stringw_c reportsSender = m_config->GetReportsSender();
        OweAnswer(reportsSender.c_str(), 2106);
        m_adminNote = ResourceA(2106);
        return FALSE;
    }
    return TRUE;
}

BOOL CRSxMessage::ProcessMessageAttachments()
{
    ServiceLogInfo("DloadThread: processing attachments.");
    CMimeEntity *start = m_root;
    if (IEquals(m_root->GetContentType(), "multipart/signed") && m_root->GetChild(0)) {
        start = m_root->GetChild(0);
        ServiceLogInfo("DloadThread: processing signed message");
    } else {
        ServiceLogInfo("DloadThread: processing normal message");
    }
    BOOL ok = ProcessAttachments(start, 0);
    if (ok)
        ServiceLogInfo("DloadThread: ProcessAttachments succeeded");
    else
        ServiceLogError("DloadThread: ProcessAttachments failed");
    return ok;
}

/*
 * ProcessAttachments - a container (or body) part stands for every part of
 * the message that has a file name; an inline part with a content-id and a
 * named part are saved and added to both jobs. "body.rtf" is the RTF body.
 * A multipart entity is a container whatever its fields: a content-id on it
 * (as a "multipart/related" inside another part may carry) names the whole
 * group, which has no body of its own to save.
 */
BOOL CRSxMessage::ProcessAttachments(CMimeEntity *entity, int level)
{
    const WCHAR *fileName = entity->GetFileName();
    CHeaderField *contentId = entity->IsMultipart() ? nullptr : entity->FindHeader("content-id");
    if (!fileName && !contentId) {
        for (CMimeEntity *part : CMimePartWalker(m_root).GetAttachments()) {
            if (!ProcessAttachments(part, level + 1)) {
                ServiceLogError("ProcessAttachments: recursive call failed on the level of %d", level);
                return FALSE;
            }
        }
        return TRUE;
    }
    if (!fileName)
        return SaveAttachment(entity, SafeExtension(entity->GetContentType(), '/'));
    std::string name = Utf16ToUtf8(fileName);
    ServiceLogInfo("ProcessAttachments: attachment found[%s]", name.c_str());
    if (IEquals(name, "body.rtf")) {
        m_rtfPart = entity;
        return TRUE;
    }
    return SaveAttachment(entity, SafeExtension(name, '.'));
}

/*
 * NewTempFile - a new empty temporary file of the object's list; when none
 * can be had the mail fails as an I/O failure, with `logLine` logged.
 */
bool CRSxMessage::NewTempFile(const char *extension, char *path, int size, const char *logLine)
{
    if (m_tempFiles.createfilenameA(extension, path, size))
        return true;
    HRESULT hr = HresultFromLastError();
    if (IsMailFault(hr)) {
        m_status->Log(kNoTempFile);
        ServiceLogError("%s", logLine);
    }
    LocalFault("no temporary file could be made", hr);
    return false;
}

/*
 * SaveAttachment - the decoded part is written straight into the storage of
 * the first job that takes it (no temporary file, no copy); the SMS job of a
 * mail with both kinds of recipients gets a copy of the fax job's file. A
 * job without recipients is discarded at the end, so it takes no file; a
 * mail with neither still decodes the part into a temporary file, so that a
 * part that cannot be decoded fails it as before.
 */
BOOL CRSxMessage::SaveAttachment(CMimeEntity *entity, const std::string &extension)
{
    CFaxFrmtMessage *first = m_faxRecipients ? m_faxJob : m_smsRecipients ? m_smsJob : nullptr;
    if (!first)
        return SaveAttachmentToTempFile(entity, extension);
    // 128 random bits: the name lies in a storage the fax server's group
    // may write to, so no other account can foresee it.
    const std::string digits = velt::platform::RandomHexDigits();
    if (digits.empty()) {
        LocalFault("no random name could be had for an attachment", E_FAIL);
        return FALSE;
    }
    ++m_attachmentsSaved;
    const std::string name = "rsa" + digits + "." + extension;
    ServiceLogInfo("ProcessAttachments: saving attachment as [%s]", name.c_str());
    HRESULT saved = S_OK;
    bool writeFailed = false;
    int index = first->AddAttachmentWritten(name.c_str(), [&](int fd) {
        saved = CopyPartTo(entity, fd, &writeFailed);
        return SUCCEEDED(saved);
    });
    if (FAILED(saved)) {
        if (IsMailFault(saved))
            ServiceLogError("ProcessAttachments: failed to save attachment[0x%X]", static_cast<unsigned>(saved));
        if (writeFailed)
            LocalFault("an attachment could not be written", saved);
        else
            MailFault("an attachment could not be read", saved);
        return FALSE;
    }
    DWORD err = GetLastError();
    bool smsFailed = index >= 0 && first == m_faxJob && m_smsRecipients &&
                     (m_smsJob->AddAttachment(first->GetAttachmentPath(index)) < 0 ? (err = GetLastError(), true)
                                                                                    : false);
    if (index < 0 || smsFailed) {
        if (!IsOwnWriteFault(HRESULT_FROM_WIN32(err))) {
            m_status->Log(kNoAttachment);
            ServiceLogError(index < 0 && first == m_faxJob ? "ProcessAttachments: addattachment (FAX) failed"
                                                             : "ProcessAttachments: addattachment (SMS) failed");
        }
        // The library refuses an attachment beyond what a job holds; any
        // other failure is the disk's when its code says so, else the mail's.
        if (err == ERROR_INVALID_PARAMETER)
            Refuse("the job format cannot hold its attachments", kRsxRefusedText);
        else
            MailFault("an attachment could not be stored", HRESULT_FROM_WIN32(err));
        return FALSE;
    }
    return TRUE;
}

// SaveAttachmentToTempFile - the decoded part into a temporary file only.
BOOL CRSxMessage::SaveAttachmentToTempFile(CMimeEntity *entity, const std::string &extension)
{
    char path[4096];
    if (!NewTempFile(extension.c_str(), path, sizeof path, "ProcessAttachments: tfl.gettempfile failed"))
        return FALSE;
    ServiceLogInfo("ProcessAttachments: saving attachment to[%s]", path);
    bool created = false, writeFailed = false;
    HRESULT hr = CopyPartToFile(entity, path, &created, &writeFailed);
    if (FAILED(hr)) {
        if (IsMailFault(hr))
            ServiceLogError(created ? "ProcessAttachments: failed to save attachment[0x%X]"
                                    : "ProcessAttachments: failed to create temp file for attachment[0x%X]",
                            static_cast<unsigned>(hr));
        if (writeFailed)
            LocalFault("an attachment could not be written", hr);
        else
            MailFault("an attachment could not be read", hr);
        return FALSE;
    }
    return TRUE;
}

/*
 * GatherBodyText - the fax body by the configured preference, then the SMS
 * text; a mail with SMS recipients and no SMS text is answered.
 */
BOOL CRSxMessage::GatherBodyText()
{
    ServiceLogInfo("DloadThread: gathering Text message body text. [1.8]");
    CMimePartWalker walker(m_root);
    m_textPart = walker.FindPart("text/plain");
    ServiceLogInfo("DloadThread: gathering HTML message body text. [1.9]");
    m_htmlPart = walker.FindPart("text/html");

    BOOL ok = TRUE;
    try {
        // Bodies of a job without recipients are not written: the job is
        // discarded at the end.
        const BodyKind *order = BodyOrder(m_config->m_preferredFormat);
        CMimeEntity *parts[] = {m_textPart, m_htmlPart, m_rtfPart};
        for (int i = 0; i < 3 && m_faxRecipients; ++i) {
            if (parts[order[i]]) {
                ok = SaveFaxBody(parts[order[i]], order[i]) && ok;
                break;
            }
        }
        ok = SaveSmsBody() && ok;
    } catch (const ComError &e) {
        // Ends the step with its result as it stood; a passing fault leaves
        // the mail for a later pass.
        if (!IsMailFault(e.Error()))
            LocalFault("a body could not be read", e.Error());
        else
            ServiceLogError("DloadThread: inner COM error[0x%X, %s]", static_cast<unsigned>(e.Error()),
                            e.DescriptionA().c_str());
    } catch (...) {
        ServiceLogError("DloadThread: inner general exception");
    }
    if (m_smsBodyMissing && m_smsRecipients) {
        ServiceLogInfo("DloadThread: no body text was found for SMS");
        OweAnswer(u"SMS", 2104);
    }
    return ok;
}

BOOL CRSxMessage::SaveFaxBody(CMimeEntity *part, int kind)
{
    char path[4096];
    if (!NewTempFile("bdy", path, sizeof path, "DloadThread: tfl.gettempfile failed. [2.2]"))
        return FALSE;
    ServiceLogInfo("DloadThread: saving message body text to[%s] for FAX", path);
    bool created = false, writeFailed = false;
    HRESULT hr = CopyPartToFile(part, path, &created, &writeFailed);
    if (FAILED(hr)) {
        if (IsMailFault(hr))
            ServiceLogError(created ? "DloadThread: saving bodypart content to the temp file failed, 0x%X"
                                    : "DloadThread: failed to create temporary file for the body part, 0x%X",
                            static_cast<unsigned>(hr));
        if (writeFailed)
            LocalFault("a body could not be written", hr);
        else
            MailFault("a body could not be read", hr);
        return FALSE;
    }
    if (!m_rtfPart && !convertfile2UTF8(*m_utilities, part->GetCharset(), path))
        ServiceLogError("DloadThread: convertfile2UTF8 failed. [2.3.2]");
    if (kind == kBodyHtml && !checkandrepairHTMLbodyfile(path))
        ServiceLogError("DloadThread: checkandrepairHTMLbodyfile failed. [2.3.3]");
    BOOL ok = TRUE;
    if (!m_faxJob->SetBodyFile(path)) {
        HRESULT stored = HresultFromLastError();
        if (!IsOwnWriteFault(stored)) {
            m_status->Log(kNoBodyFile);
            ServiceLogError("DloadThread: setbodyfile failed. [2.5]b");
        }
        MailFault("a body could not be stored", stored);
        ok = FALSE;
    }
    if (kind == kBodyHtml)
        m_faxJob->SetFlags(m_faxJob->GetFlags() | kJobFlagHtmlBody);
    else if (kind == kBodyRtf)
        m_faxJob->SetFlags(m_faxJob->GetFlags() | kJobFlagRtfBody);
    return ok;
}

/*
 * SaveSmsBody - the text of the text part, else of the HTML part, decoded
 * from its charset before it is trimmed (a trim of undecoded bytes would cut
 * multi-byte characters), written as UTF-16LE after the mark FF FE.
 */
BOOL CRSxMessage::SaveSmsBody()
{
    m_smsBodyMissing = true;
    CMimeEntity *part = m_textPart ? m_textPart : m_htmlPart;
    if (!part || !m_smsRecipients)
        return TRUE;

    std::string bytes;
    HRESULT hr = ReadPart(part, bytes, kSmsSourceMaxBytes);
    if (FAILED(hr))
        ThrowIfFailed(hr);
    const char *charset = part->GetCharset();
    std::u16string text = velt::charset::DecodeText(CodePageForCharset(charset ? charset : "us-ascii"), bytes);
    if (m_textPart) {
        ServiceLogInfo("DloadThread: SMS: extracting text from TEXT body");
    } else {
        ServiceLogInfo("DloadThread: SMS: TEXT body does not exist ... extract text from HTML instead");
        std::string extracted;
        htmlslayer_textextract_frommemory_tomemory(Utf16ToUtf8(text), extracted, 1);
        text = velt::charset::Utf8ToUtf16(extracted);
    }
    text = TrimmedText(text);
    if (text.empty())
        return TRUE;

    char path[4096];
    if (!NewTempFile("bdy", path, sizeof path, "DloadThread: tfl.gettempfile failed. [2.2]"))
        return FALSE;
    ServiceLogInfo("DloadThread: saving message body text to[%s] for SMS", path);
    m_smsBodyMissing = false;
    ServiceLogInfo("DloadThread: SMS: Data to be written [%s]", Utf16ToUtf8(text).c_str());
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    int fd = velt::platform::EntryOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && velt::platform::WriteAll(fd, out);
    hr = written ? S_OK : ErrnoResult();
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        hr = ErrnoResult();
    }
    if (!written) {
        if (IsMailFault(hr))
            ServiceLogError("DloadThread: failed to create temp file for SMS body[%s], 0x%X", path,
                            static_cast<unsigned>(hr));
        LocalFault("a body could not be written", hr);
        return FALSE;
    }
    if (!m_smsJob->SetBodyFile(path)) {
        HRESULT stored = HresultFromLastError();
        if (!IsOwnWriteFault(stored)) {
            m_status->Log(kNoBodyFile);
            ServiceLogError("DloadThread: setbodyfile failed. [2.5]a");
        }
        MailFault("a body could not be stored", stored);
        return FALSE;
    }
    return TRUE;
}
