// intake_refusal.cpp - CDownloadThread::RefuseClaimed and OverLimit: a
// claimed mail that ends at the intake for what it holds (the MIME reader
// or the TNEF converter refuses it, its "x-receiver" block cannot be read)
// or for its length (mail_size_limit.h) is kept as ".bad" in the intake
// folder, and its sender is answered first with the refusal answer the
// conversion gives a mail the job format refuses.
//
// The sender is read from a bounded head of the file (mail_head.h), never
// from a parse of the whole mail. The answer is marked beside the mail
// (sender_answer.h) as soon as it is made, so however often the end of the
// mail is tried again (a fault, a stop, a kill), the sender hears once.
// While the answer cannot be made for a fault of the machine (a full or
// read-only in or temp), the mail stays claimed under its name and the
// pass stops, as for any passing fault.
#include "gateway/download_thread.h"

#include "gateway/mail_head.h"
#include "gateway/mail_size_limit.h"
#include "gateway/rsx_message.h"
#include "gateway/sender_answer.h"
#include "platform/core/lasterror.h"
#include "platform/files/fileapi.h"
#include "platform/unicode/utf8.h"
#include "service/config/mta_config.h"
#include "service/service_log.h"
#include "service/utilities_interface.h"

#include <cinttypes>
#include <cstdio>

namespace {

// DroppedKey - the key under which the intake remembers the name a mail
// was dropped under: its normalised file's path ("<32 hex>.tmp.rsa"); for a
// claimed source "<32 hex>.tmp.eml" that of its normalised file to be.
std::string DroppedKey(const std::string &path)
{
    static const std::string claimed = ".tmp.eml";
    if (path.size() > claimed.size() && path.compare(path.size() - claimed.size(), claimed.size(), claimed) == 0)
        return path.substr(0, path.size() - 3) + "rsa";
    return path;
}

}  // namespace

bool CDownloadThread::OverLimit(HANDLE file, uint64_t &length, std::string &why)
{
    LARGE_INTEGER size{};
    length = 0;
    if (!GetFileSizeEx(file, &size))
        return false;   // read as empty: nothing of it is taken
    length = static_cast<uint64_t>(size.QuadPart);
    uint64_t limit = MaxMailSize();
    if (length <= limit)
        return false;
    char text[160];
    std::snprintf(text, sizeof text, "it is %" PRIu64 " bytes long, longer than the limit of %" PRIu64 " bytes",
                  length, limit);
    why = text;
    return true;
}

CDownloadThread::IntakeResult CDownloadThread::RefuseClaimed(const std::string &path, const std::string &why)
{
    if (!IsMarkedAnswered(path) && !m_answeredMails.count(path)) {
        std::u16string address = AnswerAddressOfHead(ReadMailHead(path));
        BOOL own = FALSE;
        if (!address.empty() && IsServersOwnAddress(velt::charset::Utf16ToUtf8(address), &own) == 1 && own) {
            ServiceLogWarning("DloadThread: the sender of[%s] is the server itself: it is not answered", path.c_str());
            address.clear();   // answering it would start a loop
        }
        velthlps::stringw_c reportsSender = m_config->GetReportsSender();
        if (!MarkAnswering(path)) {
            HRESULT hr = HresultFromLastError();
            if (Tells(hr))
                ServiceLogError("DloadThread: the answer mark of[%s] cannot be written now, err[0x%X]: the mail waits",
                                path.c_str(), static_cast<unsigned>(hr));
            return PassingFault("the answer to its sender could not be made", hr);
        }
        switch (AnswerSender(m_reports, reportsSender.c_str(), address, kRsxRefusedText)) {
        case AnswerOutcome::kOwed: {
            HRESULT hr = HresultFromLastError();
            if (Tells(hr))
                ServiceLogError("DloadThread: the answer to the sender of[%s] cannot be made now, err[0x%X]: the mail "
                                "waits",
                                path.c_str(), static_cast<unsigned>(hr));
            return PassingFault("the answer to its sender could not be made", hr);
        }
        case AnswerOutcome::kMade:
            m_answeredMails.insert(path);
            if (!MarkAnswered(path))
                ServiceLogError("DloadThread: the answer mark of[%s] could not be written, err[%d]: only this run "
                                "knows the sender is answered",
                                path.c_str(), static_cast<int>(GetLastError()));
            break;
        case AnswerOutcome::kNever:
            break;
        }
    }
    auto dropped = m_droppedNames.find(DroppedKey(path));
    if (dropped != m_droppedNames.end()) {
        std::string bad = path.substr(0, path.find_last_of('/') + 1) + dropped->second + ".bad";
        if (MoveFileA(path.c_str(), bad.c_str())) {
            ForgetAnswered(path);
            m_answeredMails.erase(path);
            m_droppedNames.erase(dropped);
            ServiceLogError("DloadThread: mail file[%s] kept as [%s]: %s", path.c_str(), bad.c_str(), why.c_str());
            return IntakeResult::Bad;
        }
    }
    if (m_utilities->RenameToBad(path.c_str())) {
        ForgetAnswered(path);
        m_answeredMails.erase(path);
        ServiceLogError("DloadThread: mail file[%s] kept as [%s.bad]: %s", path.c_str(), path.c_str(), why.c_str());
        return IntakeResult::Bad;
    }
    m_leftMails.Remember(path);
    ServiceLogError("DloadThread: mail file[%s] could not be kept as .bad, err[%d]: it is left in place and not "
                    "taken again until the service starts again: %s",
                    path.c_str(), static_cast<int>(GetLastError()), why.c_str());
    return IntakeResult::Left;
}
