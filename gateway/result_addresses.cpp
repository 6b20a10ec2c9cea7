// result_addresses.cpp - CUploadThread: the sender and recipient addresses
// of a result mail and the envelope lines they give.
//
// Nothing unsafe reaches the envelope or the To header: a recipient that is
// not one single address (IsOneAddress: no control character, blank, list
// separator or angle bracket, one at sign at most) is skipped with a log
// line; a sender address unfit for the envelope fails the message
// (CEmailMessageException). Display names lose their control characters.
#include "gateway/upload_thread.h"

#include "gateway/address_checks.h"

#include "platform/jobfile/fax_frmt_message.h"
#include "platform/mailclient/envelope.h"
#include "platform/core/lasterror.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"

#include <algorithm>
#include <cstring>

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;

namespace {

constexpr int kRecipientBuffer = 512;
constexpr DWORD kReportTypeSummary = 9;

const std::u16string kAddressSpecials = u"<>@\"(),\\/";
const std::u16string kNameSpecials = u"<>@\"\\/";

std::u16string Trimmed(const std::u16string &text)
{
    size_t first = text.find_first_not_of(u" \t\r\n");
    if (first == std::u16string::npos)
        return {};
    size_t last = text.find_last_not_of(u" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Without - text less every character of `remove` and every control
// character.
std::u16string Without(const std::u16string &text, const std::u16string &remove)
{
    std::u16string out;
    for (char16_t c : text)
        if (c >= 0x20 && c != 0x7F && remove.find(c) == std::u16string::npos)
            out += c;
    return out;
}

std::u16string Only(const std::u16string &text, const std::u16string &keep)
{
    std::u16string out;
    for (char16_t c : text)
        if (keep.find(c) != std::u16string::npos)
            out += c;
    return out;
}

bool ContainsNoCase(const char16_t *text, const char16_t *word)
{
    if (!text)
        return false;
    std::u16string upper(text);
    for (auto &c : upper)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return upper.find(word) != std::u16string::npos;
}

void LogWide(const char *format, const std::u16string &text)
{
    ServiceLogInfo(format, Utf16ToUtf8(text).c_str());
}

// NumberText - the trimmed ANSI number as wide text; "" when it holds no digit.
std::u16string NumberText(const char *number, size_t size)
{
    std::string text(number, strnlen(number, size));
    std::u16string wide = Trimmed(Utf8ToUtf16(text));
    return Only(wide, u"0123456789").empty() ? std::u16string() : wide;
}

}  // namespace

/*
 * ComposeAddress - '"name" <local@domain>' or 'local@domain' (with a
 * domain), '"name" <address>' or 'address' (without one); ansi gets the bare
 * address. Nothing without a local part.
 */
void CUploadThread::ComposeAddress(std::u16string &out, std::string *ansi, const char16_t *displayName,
                                   const char16_t *local, const char16_t *domain, bool strict)
{
    out.clear();
    if (ansi)
        ansi->clear();
    if (!local)
        return;
    bool named = false;
    if (displayName && *displayName) {
        std::u16string name = Without(displayName, kNameSpecials);
        std::replace(name.begin(), name.end(), u',', u'.');
        out = u"\"" + Trimmed(name) + u"\" ";
        named = true;
    }
    std::u16string bare;
    if (domain && *domain) {
        std::u16string localPart = strict ? Without(local, kAddressSpecials) : std::u16string(local);
        bare = Trimmed(localPart) + u"@" + Trimmed(Without(domain, kAddressSpecials));
    } else {
        std::u16string specials = kAddressSpecials;
        specials.erase(specials.find(u'@'), 1);
        bare = Trimmed(Without(local, specials));
    }
    out += named ? u"<" + bare + u">" : bare;
    if (ansi)
        *ansi = Utf16ToUtf8(bare);
}

/*
 * ConstructSenderAddress - the sender's number (the sender record's fax
 * number, else the fax's remote number), quoted unless NoQuotedAddressSpec.
 */
void CUploadThread::ConstructSenderAddress(CFaxFrmtMessage *job, std::u16string &out)
{
    ServiceLogInfo("UploadThread: constructing sender email address. [0.2]");
    out.clear();
    std::u16string chosen;
    const personalinfo_s *info = job->GetSenderInfo();
    if (info && info->szFaxNumber[0])
        chosen = NumberText(info->szFaxNumber, sizeof info->szFaxNumber);
    if (chosen.empty()) {
        const faxmessage_s *fax = job->GetFaxMessage();
        if (fax)
            chosen = NumberText(fax->szRemoteNumber, sizeof fax->szRemoteNumber);
    }
    if (chosen.empty())
        return;
    LogWide("UploadThread: sender address[%s]", Only(chosen, u"0123456789"));
    if (config_->m_noQuotedAddressSpec.load()) {
        out = Only(chosen, u"0123456789");
        return;
    }
    std::u16string kept = Trimmed(Only(chosen, u"0123456789*#+()- ,"));
    std::replace(kept.begin(), kept.end(), u',', u'.');
    out = u"\"" + kept + u"\"";
}

/*
 * GetSenderAddress - the From address by the first rule that applies, and
 * the "MAIL FROM" line. An address unfit for the envelope fails the message.
 */
void CUploadThread::GetSenderAddress(CFaxFrmtMessage *job, const std::u16string &senderText, std::u16string &address,
                                     std::string &envelope)
{
    const char16_t *jobSender = job->GetSender();
    bool sms = ContainsNoCase(jobSender, u"SMS");
    bool installMode3 = config_->m_installMode.load() == 3;
    std::u16string domain = Utf8ToUtf16(sms ? config_->GetDomainSMS() : config_->GetDomainFax());
    std::u16string serverSender = Utf8ToUtf16(config_->GetServerSender());
    std::u16string mailbox = Utf8ToUtf16(config_->GetPop3Mailbox());
    std::u16string pop3Server = Utf8ToUtf16(config_->GetPop3Server());
    const char16_t *kind = sms ? u"sms" : job->GetReportType() == kReportTypeSummary ? u"reports" : u"fax";
    std::string ansi;

    if (!installMode3 && !senderText.empty()) {
        ComposeAddress(address, &ansi, jobSender, senderText.c_str(), domain.c_str(),
                       config_->m_noQuotedAddressSpec.load() != 0);
        LogWide("UploadThread: sender address: %s", address);
    } else if (installMode3 && !serverSender.empty() &&
               std::count(serverSender.begin(), serverSender.end(), u'@') == 1) {
        ComposeAddress(address, &ansi, jobSender, serverSender.c_str(), nullptr, true);
        LogWide("UploadThread: 2. sender address[%s]", address);
    } else if (!installMode3) {
        ComposeAddress(address, &ansi, jobSender, kind, domain.c_str(), true);
        LogWide("UploadThread: 3. sender address[%s]", address);
    } else if (!mailbox.empty() && !pop3Server.empty()) {
        ComposeAddress(address, &ansi, jobSender, mailbox.c_str(), pop3Server.c_str(), true);
        LogWide("UploadThread: 4. sender address[%s]", address);
    } else {
        // The product's built-in pseudo-domains, whatever is configured.
        std::u16string builtIn = Utf8ToUtf16(sms ? kDefaultDomainSms : kDefaultDomainFax);
        ComposeAddress(address, &ansi, nullptr, kind, builtIn.c_str(), true);
        LogWide("UploadThread: 5. sender address[%s]", address);
    }
    if (!mailclient::IsSafeEnvelopeAddress(ansi))
        throw CEmailMessageException("sender address unfit for the envelope: " + ansi);
    envelope += "MAIL FROM:<" + ansi + ">\r\n";
}

/*
 * ConstructRecipientAddresses - the job's recipients, in its order, as the
 * To list and "RCPT TO" lines; a recipient that is not a single address is
 * left out of both.
 */
void CUploadThread::ConstructRecipientAddresses(CFaxFrmtMessage *job, std::u16string &list, std::string &envelope)
{
    ServiceLogInfo("UploadThread: constructing recipient email addresses. [0.3]");
    list.clear();
    if (!job->RecipFindInit())
        return;
    char16_t buffer[kRecipientBuffer];
    for (int index = 0; job->RecipFindNext(buffer, kRecipientBuffer, nullptr); ++index) {
        std::u16string recipient(buffer);
        std::string ansi = Utf16ToUtf8(recipient);
        if (!IsOneAddress(recipient) || !mailclient::IsSafeEnvelopeAddress(ansi)) {
            std::string shown;
            for (char c : ansi)
                shown += (unsigned char)c < 0x20 ? '?' : c;
            ServiceLogWarning("UploadThread: recipient [%s] skipped: not a single address", shown.c_str());
            continue;
        }
        ServiceLogInfo("UploadThread: adding recipient email address [0.4#%d][%s]", index, ansi.c_str());
        if (!list.empty())
            list += u",";
        list += recipient;
        envelope += "RCPT TO:<" + ansi + ">\r\n";
    }
}
