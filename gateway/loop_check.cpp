// loop_check.cpp - CDownloadThread's tests of one mail: the mail-loop check
// before conversion and the TNEF test of the drop intake.
//
// A loop is mail whose sender is this server itself: in install mode 3 its
// configured sender address, otherwise an address in the fax or SMS
// pseudo-domain. Converting it would make a job whose result mail comes back
// again, for ever; such mail goes to SinkDrop/Ignored with an administration
// message, or gets ".bad" appended when it cannot be moved there, so that
// it is never checked (and reported) again on every pass.
#include "gateway/download_thread.h"
#include "gateway/rsx_recipients.h"

#include "helpers/stream_on_file_with_offset.h"
#include "mime/mime_entity.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/files/shared_file.h"
#include "platform/unicode/utf8.h"

using velt::charset::Utf16ToUtf8;
using velt::charset::Utf8ToUtf16;
#include "service/config/mta_config.h"
#include "service/reports_interface.h"
#include "service/resources.h"
#include "service/service_log.h"
#include "service/utilities_interface.h"

namespace {

constexpr LONG kInstallModePop3 = 3;

std::u16string FieldText(CMimeEntity *message, const char *name)
{
    CHeaderField *field = message->FindHeader(name);
    const char16_t *value = field ? field->GetValueW() : nullptr;
    return TrimBlanks(value ? value : u"");
}

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ReadSender - the "Sender" address of the mail file, else its "From"
// address, trimmed; "" when the file cannot be read as mail.
std::u16string ReadSender(const char *path, CUtils *mimeLibrary)
{
    CMimeMessage *message = nullptr;
    if (FAILED(CreateMimeMessage(&message, mimeLibrary)))
        return u"";
    std::u16string sender;
    CStreamOnFileWithOffset file;
    std::string refusal;   // set aside, if need be, by the conversion pass that called the check
    HANDLE handle = velt::platform::OpenSharedFileHandle(path, FILE_SHARE_READ | FILE_SHARE_WRITE, refusal);
    HRESULT hr = handle == INVALID_HANDLE_VALUE ? HresultFromLastError() : file.AttachHandle(handle);
    if (SUCCEEDED(hr))
        hr = message->LoadFromStream(&file);
    if (FAILED(hr)) {
        ServiceLogError("CheckForPossibleLoop: general exception while loading the file[%s]", path);
    } else {
        sender = FieldText(message, "Sender");
        if (sender.empty())
            sender = FieldText(message, "From");
    }
    DeleteMimeMessage(message);
    return sender;
}

}  // namespace

int CDownloadThread::CheckForPossibleLoop(const char *path, BOOL *isLoop)
{
    *isLoop = FALSE;
    std::u16string sender = ReadSender(path, m_mimeLibrary);
    if (sender.empty()) {
        ServiceLogError("CheckForPossibleLoop: from is empty");
        return 0;
    }
    std::u16string address;
    std::string bare = Utf16ToUtf8(m_utilities->ExtractEmailAddress(address, sender.c_str()));
    size_t at = bare.find('@');
    if (at == std::string::npos) {
        ServiceLogError("CheckForPossibleLoop: sender address is not an email address: '%s'.", bare.c_str());
        return 0;
    }

    int decided = IsServersOwnAddress(bare, isLoop);
    if (decided != 1)
        return decided;

    if (*isLoop) {
        std::string text;
        LoadServiceString(kDloadLoopAdminText, text);
        if (m_reports && !m_reports->createadminmessage(text.c_str(), nullptr, 0, nullptr))
            ServiceLogError("CheckForPossibleLoop: the administration message could not be made, the administrator "
                            "is not told of the loop mail[%s]",
                            path);
        if (!m_utilities->MoveToIgnored(path))
            m_utilities->RenameToBad(path);
    }
    return 1;
}

/*
 * IsServersOwnAddress - whether `bare` (an address with an at sign) is the
 * server's own: 1 decided (*isLoop set when so, with a log line), 0 when the
 * configured server sender is no address.
 */
int CDownloadThread::IsServersOwnAddress(const std::string &bare, BOOL *isLoop)
{
    *isLoop = FALSE;
    size_t at = bare.find('@');
    if (at == std::string::npos)
        return 1;
    if (m_config->m_installMode.load() == kInstallModePop3) {
        std::u16string serverAddress;
        std::string server = Utf16ToUtf8(
            m_utilities->ExtractEmailAddress(serverAddress, Utf8ToUtf16(m_config->GetServerSender()).c_str()));
        if (server.find('@') == std::string::npos) {
            ServiceLogError("CheckForPossibleLoop: server sender address is not an email address: '%s'.",
                            server.c_str());
            return 0;
        }
        if (Lower(server) == Lower(bare)) {
            ServiceLogError("CheckForPossibleLoop: found possible loop mail with sender[%s] matching server "
                            "sender address[%s].", bare.c_str(), server.c_str());
            *isLoop = TRUE;
        }
    } else {
        std::string domain = Lower(bare.substr(at + 1));
        std::string sms = m_config->GetDomainSMS(), fax = m_config->GetDomainFax();
        if (!sms.empty() && domain == Lower(sms)) {
            ServiceLogError("CheckForPossibleLoop: found possible loop mail with sender[%s] matching SMS domain "
                            "part[%s]", bare.c_str(), sms.c_str());
            *isLoop = TRUE;
        }
        if (!fax.empty() && domain == Lower(fax)) {
            ServiceLogError("CheckForPossibleLoop: found possible loop mail with sender[%s] matching fax domain "
                            "part[%s]", bare.c_str(), fax.c_str());
            *isLoop = TRUE;
        }
    }

    return 1;
}

/*
 * IsTnefMessage - TNEF is: a single part "application/ms-tnef"; a single
 * part "application/octet-stream" named "winmail.dat"; or exactly two parts,
 * "text/plain" then "application/ms-tnef".
 */
HRESULT CDownloadThread::IsTnefMessage(CMimeEntity *message, BOOL *isTnef)
{
    if (!message || !isTnef)
        return E_POINTER;
    auto isType = [](CMimeEntity *e, const char *type) { return Lower(e->GetContentType()) == type; };
    if (!message->IsMultipart()) {
        if (isType(message, "application/ms-tnef"))
            *isTnef = TRUE;
        else if (isType(message, "application/octet-stream") && message->GetFileName() &&
                 Lower(Utf16ToUtf8(message->GetFileName())) == "winmail.dat")
            *isTnef = TRUE;
    } else if (message->ChildCount() == 2 && isType(message->GetChild(0), "text/plain") &&
               isType(message->GetChild(1), "application/ms-tnef")) {
        *isTnef = TRUE;
    }
    return S_OK;
}
